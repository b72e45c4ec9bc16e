// The check of a lossless rewrite: both files' coefficients read again and compared block by block.
// As elsewhere, the one function that sets the jump target and all it calls hold only plain structs;
// the decoders belong to the two JpegSource objects, which release them afterwards.
#include <cstring>
#include <string>

#include "jpeg/jpeg.h"
#include "library.h"

namespace minkpix::jpeg {
namespace {

// Where the two files first part: a component and a block in it.
struct Difference {
    bool found;
    int component;
    JDIMENSION row;
    JDIMENSION column;
};

struct Comparison {
    lib::Source* sources[2];
    jvirt_barray_ptr* coefficients[2];
    lib::Outcome outcome;  // Damaged when the rewrite lost image data on the way back
    int failed;            // which decoder the library left: 0 the original's, 1 the rewrite's
    Difference difference;
};

bool same_quantization(const jpeg_component_info& a, const jpeg_component_info& b) {
    if (a.quant_table == nullptr || b.quant_table == nullptr) return a.quant_table == b.quant_table;
    return std::memcmp(a.quant_table->quantval, b.quant_table->quantval, sizeof a.quant_table->quantval) == 0;
}

// The layout both files must share for their blocks to be compared at all.
bool same_layout(const jpeg_decompress_struct& a, const jpeg_decompress_struct& b, int c) {
    const jpeg_component_info& x = a.comp_info[c];
    const jpeg_component_info& y = b.comp_info[c];
    // A grey image's one component may be written at 1x1 sampling: its blocks are the same.
    const bool sampling_counts = a.num_components > 1;
    return x.width_in_blocks == y.width_in_blocks && x.height_in_blocks == y.height_in_blocks &&
           (!sampling_counts || (x.h_samp_factor == y.h_samp_factor && x.v_samp_factor == y.v_samp_factor)) &&
           same_quantization(x, y);
}

void differ(Comparison* job, int component, JDIMENSION row, JDIMENSION column) {
    job->difference = {true, component, row, column};
}

// Each decoder leaves through its own trap; both land here, saying which one it was.
bool compare_guarded(Comparison* job) {
    if (setjmp(job->sources[0]->trap.exit) != 0) {
        job->failed = 0;
        return false;
    }
    if (setjmp(job->sources[1]->trap.exit) != 0) {
        job->failed = 1;
        return false;
    }
    job->coefficients[0] = jpeg_read_coefficients(&job->sources[0]->decoder);
    job->coefficients[1] = jpeg_read_coefficients(&job->sources[1]->decoder);
    if (job->sources[1]->trap.damage[0] != '\0') {
        job->outcome = lib::Outcome::Damaged;
        return true;
    }
    jpeg_decompress_struct* a = &job->sources[0]->decoder;
    jpeg_decompress_struct* b = &job->sources[1]->decoder;
    if (a->num_components != b->num_components || a->image_width != b->image_width ||
        a->image_height != b->image_height) {
        differ(job, 0, 0, 0);
        return true;
    }
    for (int c = 0; c < a->num_components; ++c) {
        if (!same_layout(*a, *b, c)) {
            differ(job, c, 0, 0);
            return true;
        }
        const jpeg_component_info& component = a->comp_info[c];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY ours = (*a->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(a), job->coefficients[0][c],
                                                             row, 1, FALSE);
            JBLOCKARRAY theirs = (*b->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(b),
                                                               job->coefficients[1][c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) {
                if (std::memcmp(ours[0][column], theirs[0][column], sizeof(JBLOCK)) != 0) {
                    differ(job, c, row, column);
                    return true;
                }
            }
        }
    }
    return true;
}

}  // namespace

Status check_same_coefficients(std::span<const std::uint8_t> original, std::span<const std::uint8_t> rewrite) {
    const char* names[2] = {"input", "output"};
    std::optional<JpegSource> sources[2];
    const std::span<const std::uint8_t> files[2] = {original, rewrite};
    for (int i = 0; i < 2; ++i) {
        auto opened = open_jpeg(files[i], StripPolicy::All);
        if (!opened) return opened.error().cause.wrapped_in(ErrorKind::VerifyUnreadable, {names[i]});
        sources[i].emplace(std::move(opened).value());
    }
    Comparison job{};
    job.sources[0] = sources[0]->get();
    job.sources[1] = sources[1]->get();
    job.outcome = lib::Outcome::Done;
    if (!compare_guarded(&job)) {
        const JpegFailure why = lib::left_early(job.sources[job.failed]->trap, false);
        return why.cause.wrapped_in(ErrorKind::VerifyUnreadable, {names[job.failed]});
    }
    if (job.outcome != lib::Outcome::Done)
        return lib::failure_of(job.outcome, job.sources[1]->trap).cause.wrapped_in(ErrorKind::VerifyUnreadable,
                                                                                  {names[1]});
    if (job.difference.found)
        return Error(ErrorKind::CoefficientsDiffer, {std::to_string(job.difference.component),
                                                     std::to_string(job.difference.row),
                                                     std::to_string(job.difference.column)});
    return ok_status();
}

}  // namespace minkpix::jpeg
