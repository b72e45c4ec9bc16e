// The check of a lossless rewrite against its input: a rewrite passes, and one changed coefficient
// anywhere (the first block of the first component, the last block of the last) or other
// quantisation tables fail it, at the place they are.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg/jpeg.h"
#include "support/corpus.h"

namespace minkpix::jpeg {
namespace {

Bytes corpus_jpeg(const std::string& name) {
    return testing_support::read_file(testing_support::corpus_dir() / "jpeg" / name);
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, and leave() casts
// that pointer to the whole Trap.
struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
};

// libjpeg requires error_exit not to return, and its default ends the process. Jumping with 1
// makes the setjmp in edit_guarded return non-zero instead.
[[noreturn]] void leave(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->exit, 1); }

// Plain data only, so that the long jump skips nothing with a destructor.
struct Edit {
    Trap trap;
    jpeg_decompress_struct decoder;
    jpeg_compress_struct encoder;
    unsigned char* buffer;
    unsigned long size;
    int component;
    bool last_block;
    JDIMENSION row, column;
};

// Holds the libjpeg calls that may raise an error, since the jump target is valid only while this
// function is active. Results live in the caller's Edit, so they survive the jump, and cleanup is
// left to the caller on success and failure alike.
bool edit_guarded(Edit* e, const unsigned char* data, unsigned long size) {
    if (setjmp(e->trap.exit) != 0) return false;
    jpeg_std_error(&e->trap.manager);
    // Must follow jpeg_std_error, which fills in all the handlers and would overwrite this one.
    e->trap.manager.error_exit = leave;
    e->decoder.err = &e->trap.manager;
    jpeg_create_decompress(&e->decoder);
    jpeg_mem_src(&e->decoder, data, size);
    jpeg_read_header(&e->decoder, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&e->decoder);
    const jpeg_component_info& component = e->decoder.comp_info[e->component];
    // These counts leave out the dummy blocks that pad an MCU, so count - 1 is the last block
    // holding image data.
    e->row = e->last_block ? component.height_in_blocks - 1 : 0;
    e->column = e->last_block ? component.width_in_blocks - 1 : 0;
    // The final TRUE asks for write access, without which the change might not be kept. The result
    // starts at the requested row, hence blocks[0] below.
    JBLOCKARRAY blocks = (*e->decoder.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&e->decoder),
                                                               coefficients[e->component], e->row, 1, TRUE);
    // Index 0 is the DC coefficient and 1 the first AC one. A step of one is the smallest change
    // there can be.
    blocks[0][e->column][1] += 1;
    e->encoder.err = &e->trap.manager;
    jpeg_create_compress(&e->encoder);
    jpeg_mem_dest(&e->encoder, &e->buffer, &e->size);
    // Carries over size, sampling and quantisation tables, so the changed coefficient is the only
    // difference the check can find.
    jpeg_copy_critical_parameters(&e->decoder, &e->encoder);
    jpeg_write_coefficients(&e->encoder, coefficients);
    // The coefficients are encoded only here, from arrays that belong to the decoder, so the
    // decoder must not be destroyed earlier.
    jpeg_finish_compress(&e->encoder);
    return true;
}

// `jpeg` written again with one AC coefficient of one block changed by one; the block's place in
// `where` as the check names it.
std::optional<Bytes> with_changed_coefficient(const Bytes& jpeg, int component, bool last_block,
                                              std::vector<std::string>& where) {
    // Zeroing matters: a null buffer makes jpeg_mem_dest allocate one, and the destroy calls
    // accept a struct that was never created because its memory manager is null.
    Edit edit{};
    edit.component = component;
    edit.last_block = last_block;
    const bool done = edit_guarded(&edit, jpeg.data(), jpeg.size());
    jpeg_destroy_compress(&edit.encoder);
    jpeg_destroy_decompress(&edit.decoder);
    std::optional<Bytes> out;
    // Copied out before the free below, as the buffer comes from malloc and is owned by this
    // function.
    if (done) out = Bytes(edit.buffer, edit.buffer + edit.size);
    std::free(edit.buffer);
    where = {std::to_string(component), std::to_string(edit.row), std::to_string(edit.column)};
    return out;
}

TEST(JpegCoefficientCheck, PassesARewriteAndFindsAChangedCoefficientWhereItIs) {
    const struct {
        const char* file;
        int component;
        bool last_block;
    } cases[] = {
        {"goimage_video-001_progressive_420_q50.jpg", 0, false},
        {"goimage_video-001_progressive_420_q50.jpg", 2, true},
        {"goimage_video-001_sampling_221212.jpg", 1, true},
        {"goimage_video-005_grayscale.jpg", 0, true},
        {"goimage_video-001_cmyk_adobe.jpg", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " component " + std::to_string(c.component));
        const Bytes original = corpus_jpeg(c.file);
        const auto rewrite = transcode_jpeg(original, StripPolicy::All);
        ASSERT_TRUE(rewrite);
        // The unchanged rewrite has to pass first; otherwise the failure below could come from the
        // rewriting and not from the edit.
        EXPECT_TRUE(check_same_coefficients(original, rewrite->bytes()));

        std::vector<std::string> where;
        const auto changed = with_changed_coefficient(original, c.component, c.last_block, where);
        ASSERT_TRUE(changed);
        const Status found = check_same_coefficients(original, *changed);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), ErrorKind::CoefficientsDiffer);
        // Component, block row and block column, in that order, as strings.
        EXPECT_EQ(found.error().details(), where);
        EXPECT_EQ(found.error().category(), ErrorCategory::Verify);
    }
}

TEST(JpegCoefficientCheck, OtherTablesOrAnUnreadableRewriteFail) {
    const Bytes original = corpus_jpeg("goimage_video-001_baseline_444.jpg");
    const auto reencoded = reencode_jpeg(original, 40);
    ASSERT_TRUE(reencoded);
    const Status tables = check_same_coefficients(original, reencoded->bytes());
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error().kind(), ErrorKind::CoefficientsDiffer);
    // A difference in the tables belongs to no single block, so it is reported at row 0 and column
    // 0 of the component, here the first.
    EXPECT_EQ(tables.error().details(), (std::vector<std::string>{"0", "0", "0"}));

    const Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
    const Status unreadable = check_same_coefficients(original, cut);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), ErrorKind::VerifyUnreadable);
    // The second argument is the rewrite, so damage there is named "output".
    EXPECT_EQ(unreadable.error().details(), std::vector<std::string>{"output"});
}

}  // namespace
}  // namespace minkpix::jpeg
