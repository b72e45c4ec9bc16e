// Opening a JPEG once for everything done with it, and the encoder's base tables that the
// quality estimate compares its tables with. As elsewhere, the functions that set the jump target
// and all they call hold only plain structs.
#include <cstdlib>
#include <memory>
#include <vector>

#include "jpeg/jpeg.h"
#include "library.h"

namespace minkpix::jpeg {
namespace lib {

// Destroying a decoder that was destroyed already, or never created, is harmless: the struct starts
// zeroed and destruction leaves it without memory.
void SourceRelease::operator()(Source* source) const {
    jpeg_destroy_decompress(&source->decoder);
    delete source;
}

}  // namespace lib

namespace {

// The library's base table sets, selectable by index (the ones mozjpeg offers).
constexpr int kBaseTableSets = 9;

bool open_guarded(lib::Source* source) {
    if (setjmp(source->trap.exit) != 0) return false;
    source->outcome = lib::start_decoder(source);
    return true;
}

void copy_table(const JQUANT_TBL* table, QuantTable& out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table->quantval[i];
}

// The table a component uses, if the header defined it.
const JQUANT_TBL* component_table(const jpeg_decompress_struct& decoder, int component) {
    const int slot = decoder.comp_info[component].quant_tbl_no;
    return slot >= 0 && slot < NUM_QUANT_TBLS ? decoder.quant_tbl_ptrs[slot] : nullptr;
}

std::optional<QuantTables> tables_of(const jpeg_decompress_struct& decoder) {
    const JQUANT_TBL* luma = component_table(decoder, 0);
    if (luma == nullptr) return std::nullopt;
    QuantTables tables;
    copy_table(luma, tables.luma);
    if (decoder.num_components >= 3) {
        if (const JQUANT_TBL* chroma = component_table(decoder, 1)) {
            tables.chroma.emplace();
            copy_table(chroma, *tables.chroma);
        }
    }
    return tables;
}

struct BaseTables {
    lib::ErrorTrap trap;
    jpeg_compress_struct encoder;
    QuantTable luma[kBaseTableSets];
    QuantTable chroma[kBaseTableSets];
};

// At quality 50 the scaling is 100 %: the tables are the base tables themselves.
bool base_tables_guarded(BaseTables* job) {
    if (setjmp(job->trap.exit) != 0) return false;
    lib::install_error_trap(&job->trap);
    job->encoder.err = &job->trap.manager;
    jpeg_create_compress(&job->encoder);
    for (int set = 0; set < kBaseTableSets; ++set) {
        jpeg_c_set_int_param(&job->encoder, JINT_BASE_QUANT_TBL_IDX, set);
        jpeg_set_quality(&job->encoder, 50, FALSE);
        copy_table(job->encoder.quant_tbl_ptrs[0], job->luma[set]);
        copy_table(job->encoder.quant_tbl_ptrs[1], job->chroma[set]);
    }
    return true;
}

std::vector<QuantTables> read_base_tables() {
    auto job = std::make_unique<BaseTables>();
    const bool finished = base_tables_guarded(job.get());
    jpeg_destroy_compress(&job->encoder);
    std::vector<QuantTables> sets;
    // Only an exhausted memory stops the library here; the estimate then finds no match and every
    // file above the requested quality gets its re-encode.
    if (!finished) return sets;
    for (int set = 0; set < kBaseTableSets; ++set) sets.push_back({job->luma[set], job->chroma[set]});
    return sets;
}

}  // namespace

Result<JpegSource, JpegFailure> open_jpeg(std::span<const std::uint8_t> jpeg, StripPolicy strip,
                                          const std::atomic<bool>* cancel) {
    std::unique_ptr<lib::Source, lib::SourceRelease> source(new lib::Source{});
    source->input = jpeg.data();
    source->input_size = jpeg.size();
    source->strip = strip;
    source->save_markers = strip != StripPolicy::All;
    source->save_all_markers = strip == StripPolicy::None;
    source->watch.cancel = cancel;
    if (!open_guarded(source.get())) return lib::left_early(source->trap, false);
    if (source->outcome != lib::Outcome::Done) return lib::failure_of(source->outcome, source->trap);
    std::optional<QuantTables> tables = tables_of(source->decoder);
    return JpegSource(std::move(source), std::move(tables));
}

std::span<const QuantTables> encoder_base_tables() {
    static const std::vector<QuantTables> sets = read_base_tables();
    return sets;
}

}  // namespace minkpix::jpeg
