// Decoders of embedded JPEG (libjpeg) and PNG (libpng) streams into 24-bit blue-green-red rows.
//
// Both libraries report errors by a jump: their error handlers jump back to a small guard
// function that holds only trivially destructible locals and calls nothing that throws, as the
// JPEG encoder does. The stream is read from the byte source through a buffer of the source's
// read-ahead size (ByteSource::kReadAheadBytes), never past its size; a read failure of the
// source is kept and thrown once the library has been left. The picture's memory is asked for
// between two guarded phases: after the stream's header, before any pixel is decoded.
//
// Streams are read strictly: libjpeg's warnings of corrupt data, and a stream that ends before
// its last row, refuse the picture instead of padding it. A JPEG stream may lack its final
// end-of-image marker, and a PNG stream anything after its image data.
#include "formats/EmbeddedStreams.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include "formats/ByteSource.h"
#include "system/Errors.h"

namespace {

// The stream's bytes: at most `remaining` more from the source.
class StreamInput {
public:
    StreamInput(ByteSource& source, std::uint64_t size) : source_(source), remaining_(size) {}

    // Refills the buffer; returns how many bytes it holds, 0 at the end of the stream or on a
    // read failure (kept for ThrowReadError).
    std::size_t Fill() noexcept
    {
        try {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
            const std::size_t got = wanted == 0 ? 0 : source_.Read(buffer_.data(), wanted);
            remaining_ -= got;
            return got;
        } catch (...) {
            readError_ = std::current_exception();
            return 0;
        }
    }

    const std::uint8_t* Data() const noexcept { return buffer_.data(); }

    void ThrowReadError() const
    {
        if (readError_)
            std::rethrow_exception(readError_);
    }

private:
    ByteSource& source_;
    std::uint64_t remaining_;
    std::array<std::uint8_t, ByteSource::kReadAheadBytes> buffer_{};
    std::exception_ptr readError_;
};

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool endsEarly;
    bool tooManyScans;
    char message[JMSG_LENGTH_MAX];
};

struct JpegSource {
    jpeg_source_mgr pub;
    StreamInput* input;
};

struct JpegProgress {
    jpeg_progress_mgr pub;
};

[[noreturn]] void JpegFail(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings of corrupt data refuse the picture; those about harmless oddities of the headers do
// not. Trace messages are dropped.
void JpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC: return;
    default: JpegFail(cinfo);
    }
}

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    const std::size_t got = src->input->Fill();
    if (got == 0) {
        reinterpret_cast<JpegErrorManager*>(cinfo->err)->endsEarly = true;
        cinfo->err->msg_code = JERR_INPUT_EOF;
        JpegFail(reinterpret_cast<j_common_ptr>(cinfo));
    }
    src->pub.next_input_byte = src->input->Data();
    src->pub.bytes_in_buffer = got;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    while (count > 0) {
        if (src->pub.bytes_in_buffer == 0)
            JpegFillInput(cinfo);
        const std::size_t step =
            std::min<std::size_t>(src->pub.bytes_in_buffer, static_cast<std::size_t>(count));
        src->pub.next_input_byte += step;
        src->pub.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void JpegProgressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

enum class JpegHeader { kRead, kFailed, kColourSpace };

// The first phase: the decompressor is set up on the source, the stream's header read, and the
// output colour space set to the bitmap's.
JpegHeader ReadJpegHeaderGuarded(jpeg_decompress_struct& cinfo, JpegErrorManager& err,
                                 JpegSource& src, JpegProgress& progress) noexcept
{
    if (setjmp(err.jump))
        return JpegHeader::kFailed;
    jpeg_create_decompress(&cinfo);
    cinfo.src = &src.pub;
    cinfo.progress = &progress.pub;
    // A stream of tables without a picture is libjpeg's error "contains no image".
    jpeg_read_header(&cinfo, TRUE);
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: break;
    default: return JpegHeader::kColourSpace;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    return JpegHeader::kRead;
}

// The second phase: every row into the bitmap.
bool ReadJpegRowsGuarded(jpeg_decompress_struct& cinfo, JpegErrorManager& err,
                         TBitmap& bitmap) noexcept
{
    if (setjmp(err.jump))
        return false;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || int(cinfo.output_width) != bitmap.Width() ||
        int(cinfo.output_height) != bitmap.Height()) {
        cinfo.err->msg_code = JERR_CONVERSION_NOTIMPL;
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bitmap.ScanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    return true;
}

const char* JpegColourSpaceName(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_CMYK:
    case JCS_YCCK: return "CMYK";  // YCCK is CMYK stored as luminance and colour differences
    default: return "unknown";
    }
}

// The whole-picture coefficients a progressive stream is decoded into: 64 coefficients of two
// bytes per block of each component.
std::uint64_t JpegDecoderBytes(const jpeg_decompress_struct& cinfo)
{
    if (!cinfo.progressive_mode)
        return 0;
    std::uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& component = cinfo.comp_info[i];
        const std::uint64_t across = (std::uint64_t(cinfo.image_width) * component.h_samp_factor +
                                      std::uint64_t(cinfo.max_h_samp_factor) * DCTSIZE - 1) /
                                     (std::uint64_t(cinfo.max_h_samp_factor) * DCTSIZE);
        const std::uint64_t down = (std::uint64_t(cinfo.image_height) * component.v_samp_factor +
                                    std::uint64_t(cinfo.max_v_samp_factor) * DCTSIZE - 1) /
                                   (std::uint64_t(cinfo.max_v_samp_factor) * DCTSIZE);
        bytes += (across + 1) * (down + 1) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

struct JpegDecompressor {
    jpeg_decompress_struct cinfo{};
    ~JpegDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

StreamResult JpegFailure(const JpegErrorManager& err)
{
    if (err.tooManyScans)
        return {StreamResult::Kind::kTooManyScans, {}};
    if (err.endsEarly)
        return {StreamResult::Kind::kEndsEarly, {}};
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY)
        throw EOutOfMemory("Not enough memory to decode the embedded JPEG picture");
    return {StreamResult::Kind::kDamaged, err.message};
}

// ---- PNG ----------------------------------------------------------------------------------

struct PngContext {
    StreamInput* input;
    const std::uint8_t* next;
    std::size_t left;
    bool endsEarly;
    bool outOfMemory;
    char message[256];
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message)
{
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep data, std::size_t length)
{
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    while (length > 0) {
        if (context->left == 0) {
            context->left = context->input->Fill();
            context->next = context->input->Data();
            if (context->left == 0) {
                context->endsEarly = true;
                png_error(png, "the stream ends early");
            }
        }
        const std::size_t step = std::min(length, context->left);
        std::memcpy(data, context->next, step);
        data += step;
        length -= step;
        context->next += step;
        context->left -= step;
    }
}

// The memory libpng asks for; a refusal is noted, so that it reads as lack of memory.
png_voidp PngAllocate(png_structp png, png_alloc_size_t size)
{
    void* memory = std::malloc(size);
    if (memory == nullptr)
        static_cast<PngContext*>(png_get_mem_ptr(png))->outOfMemory = true;
    return memory;
}

void PngFree(png_structp, png_voidp memory)
{
    std::free(memory);
}

struct PngSize {
    png_uint_32 width;
    png_uint_32 height;
    int passes;
};

// The first phase: the stream's header and the transformations to 8-bit blue-green-red.
bool ReadPngHeaderGuarded(png_structp png, png_infop info, PngSize& size) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &size.width, &size.height, &depth, &colourType, nullptr, nullptr,
                 nullptr);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    size.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{size.width} * 3)
        png_error(png, "the picture does not become 8-bit RGB");
    return true;
}

// The second phase: every row into the bitmap, once per interlace pass.
bool ReadPngRowsGuarded(png_structp png, int passes, TBitmap& bitmap) noexcept
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < bitmap.Height(); ++y)
            png_read_row(png, bitmap.ScanLine(y), nullptr);
    return true;
}

struct PngDecompressor {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngDecompressor() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

StreamResult PngFailure(const PngContext& context)
{
    if (context.outOfMemory)
        throw EOutOfMemory("Not enough memory to decode the embedded PNG picture");
    if (context.endsEarly)
        return {StreamResult::Kind::kEndsEarly, {}};
    return {StreamResult::Kind::kDamaged, context.message};
}

}  // namespace

StreamResult DecodeJpegStream(ByteSource& source, std::uint64_t size, const PreparePixels& prepare)
{
    auto input = std::make_unique<StreamInput>(source, size);
    JpegErrorManager err{};
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegFail;
    err.pub.emit_message = JpegMessage;
    JpegSource src{};
    src.pub.init_source = JpegInitSource;
    src.pub.fill_input_buffer = JpegFillInput;
    src.pub.skip_input_data = JpegSkipInput;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = JpegTermSource;
    src.input = input.get();
    JpegProgress progress{};
    progress.pub.progress_monitor = JpegProgressMonitor;

    // Zeroed, so that destroying it is safe however early the creation failed.
    JpegDecompressor decompressor;
    decompressor.cinfo.err = &err.pub;

    const JpegHeader header = ReadJpegHeaderGuarded(decompressor.cinfo, err, src, progress);
    input->ThrowReadError();
    switch (header) {
    case JpegHeader::kRead: break;
    case JpegHeader::kFailed: return JpegFailure(err);
    case JpegHeader::kColourSpace:
        return {StreamResult::Kind::kColourSpace,
                JpegColourSpaceName(decompressor.cinfo.jpeg_color_space)};
    }

    TBitmap& bitmap = prepare(static_cast<int>(decompressor.cinfo.image_width),
                              static_cast<int>(decompressor.cinfo.image_height),
                              JpegDecoderBytes(decompressor.cinfo));
    const bool read = ReadJpegRowsGuarded(decompressor.cinfo, err, bitmap);
    input->ThrowReadError();
    if (!read)
        return JpegFailure(err);
    return {};
}

StreamResult DecodePngStream(ByteSource& source, std::uint64_t size, const PreparePixels& prepare)
{
    auto input = std::make_unique<StreamInput>(source, size);
    PngContext context{};
    context.input = input.get();

    PngDecompressor decompressor;
    decompressor.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, PngFail,
                                                PngWarning, &context, PngAllocate, PngFree);
    if (decompressor.png)
        decompressor.info = png_create_info_struct(decompressor.png);
    if (!decompressor.png || !decompressor.info)
        throw EOutOfMemory("Not enough memory to decode the embedded PNG picture");
    png_set_read_fn(decompressor.png, &context, PngRead);

    PngSize pngSize{};
    const bool header = ReadPngHeaderGuarded(decompressor.png, decompressor.info, pngSize);
    input->ThrowReadError();
    if (!header)
        return PngFailure(context);
    // libpng holds no picture-sized buffer of its own when the rows are read one at a time.
    TBitmap& bitmap = prepare(static_cast<int>(pngSize.width), static_cast<int>(pngSize.height), 0);
    const bool read = ReadPngRowsGuarded(decompressor.png, pngSize.passes, bitmap);
    input->ThrowReadError();
    if (!read)
        return PngFailure(context);
    return {};
}
