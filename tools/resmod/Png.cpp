/*
 * Turns a Picture into an RGBA PNG file and back with libpng. Both directions follow one pattern:
 * libpng reports an error through OnPngError, which stores the text in a PngMessage on the
 * caller's stack and jumps back to the caller's setjmp; the caller then frees the libpng
 * structures and closes the file before it calls Fail. Output goes to a temporary name first and
 * is handed to CommitTemp once it is complete and closed.
 */
#include "Png.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "Cli.h"

namespace resmod {
namespace {

struct PngMessage {
    char text[256] = "";
};

// libpng requires that an error handler does not return, so this one ends in the jump. Text beyond
// 255 characters is cut.
void OnPngError(png_structp png, png_const_charp message)
{
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    if (m)
        std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

} // namespace

void WritePng(const std::string& path, const Picture& picture)
{
    FileScope scope(path);
    if (picture.w <= 0 || picture.h <= 0)
        Fail(kExitContent, Format("cannot write %s: the picture is empty", path.c_str()));
    std::string temp;
    FILE* f = CreateTemp(path, &temp);
    PngMessage message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Volatile keeps the value defined after the jump back to setjmp. It starts false when either
    // structure could not be made.
    volatile bool ok = png && info;
    if (ok) {
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_init_io(png, f);
            png_set_IHDR(png, info, png_uint_32(picture.w), png_uint_32(picture.h), 8, PNG_COLOR_TYPE_RGBA,
                         PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            for (int y = 0; y < picture.h; ++y)
                png_write_row(png, &picture.px[size_t(y) * size_t(picture.w) * 4]);
            png_write_end(png, nullptr);
        }
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even after an error; its own result counts,
    // as buffered data may fail to reach the disk here.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(temp.c_str());
        Fail(kExitFile, Format("cannot write %s: %s", path.c_str(), message.text[0] ? message.text : "write error"));
    }
    CommitTemp(temp, path);
}

Picture ReadPng(const std::string& path)
{
    FILE* f = OpenInput(path);
    uint8_t sig[8] = {};
    size_t got = std::fread(sig, 1, 8, f);
    if (got != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(f);
        Fail(kExitContent, Format("%s: not a PNG file", path.c_str()));
    }
    PngMessage message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Picture picture;
    std::vector<png_bytep> rows; // outside the jump's scope, so it is always freed
    volatile bool ok = png && info;
    if (ok) {
        if (setjmp(png_jmpbuf(png))) {
            ok = false;
        } else {
            png_init_io(png, f);
            // The eight signature bytes are already consumed, and libpng would otherwise look for
            // them at the current position.
            png_set_sig_bytes(png, 8);
            png_read_info(png, info);
            png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
            if (w == 0 || h == 0 || w > 16384 || h > 16384)
                png_error(png, "picture size out of range");
            // Every colour type becomes 8-bit RGBA.
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            png_set_interlace_handling(png);
            png_read_update_info(png, info);
            // Each row pointer below covers w * 4 bytes of px, so a wider row would be written
            // past its end.
            if (png_get_rowbytes(png, info) != size_t(w) * 4)
                png_error(png, "unexpected row size");
            picture = Picture(int(w), int(h));
            rows.resize(h);
            for (png_uint_32 y = 0; y < h; ++y)
                rows[y] = &picture.px[size_t(y) * size_t(w) * 4];
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(f);
    if (!ok)
        Fail(kExitContent, Format("%s: damaged PNG file (%s)", path.c_str(), message.text[0] ? message.text : "no detail"));
    return picture;
}

} // namespace resmod
