// The X root window as a JPEG file. XGetImage hands the pixels in the server's own layout;
// the channel masks of the visual say where red, green and blue sit.
#include <bit>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/screenshot.h"

// After <cstdio>: libjpeg's header uses FILE without including it.
#include <jpeglib.h>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;
constexpr int kJpegQuality = 80;

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 3 bytes a pixel
};

uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>(value * 255 / max);
}

Result<Rgb> grab(Display* display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, root, &attributes)) return fail("cannot read the screen");
    XImage* raw = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!raw) return fail("cannot read the screen");
    auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> image(raw, destroy);
    Rgb out{image->width, image->height,
            std::vector<uint8_t>(size_t(image->width) * size_t(image->height) * 3)};
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                      image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        uint8_t* row = &out.pixels[size_t(y) * size_t(image->width) * 3];
        if (fast) {
            const auto* src = reinterpret_cast<const uint8_t*>(image->data) +
                              size_t(y) * size_t(image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                row[x * 3 + 0] = src[x * 4 + 2];
                row[x * 3 + 1] = src[x * 4 + 1];
                row[x * 3 + 2] = src[x * 4 + 0];
            }
            continue;
        }
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image.get(), x, y);
            row[x * 3 + 0] = channel(pixel, image->red_mask);
            row[x * 3 + 1] = channel(pixel, image->green_mask);
            row[x * 3 + 2] = channel(pixel, image->blue_mask);
        }
    }
    return out;
}

Rgb scale_to_width(const Rgb& in, int width) {
    if (in.width <= width) return in;
    const int height = std::max(1, static_cast<int>(int64_t(in.height) * width / in.width));
    Rgb out{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y) {
        int y0 = y * in.height / height, y1 = std::max(y0 + 1, (y + 1) * in.height / height);
        for (int x = 0; x < width; ++x) {
            int x0 = x * in.width / width, x1 = std::max(x0 + 1, (x + 1) * in.width / width);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += in.pixels[(size_t(sy) * size_t(in.width) + size_t(sx)) * 3 + c];
            const unsigned count = unsigned((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 3; ++c)
                out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3 + c] =
                    static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

Status write_jpeg(const Rgb& picture, const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return fail("cannot write " + file.string());
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(
            &picture.pixels[size_t(cinfo.next_scanline) * size_t(picture.width) * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(out) != 0) return fail("cannot write " + file.string());
    return ok();
}

}  // namespace

bool screen_readable() {
    return x11::this_thread_display() != nullptr;
}

Status write_screen_jpeg(const fs::path& out, int max_width) {
    if (max_width <= 0) return fail("the width must be a positive number");
    Display* display = x11::this_thread_display();
    if (!display) return fail("no X display");
    Rgb picture = scale_to_width(KV_TRY(grab(display)), max_width);
    fs::path part = out;
    part += ".part";
    if (auto written = write_jpeg(picture, part); !written) {
        std::error_code ec;
        fs::remove(part, ec);
        return written;
    }
    std::error_code ec;
    fs::rename(part, out, ec);
    if (ec) {
        fs::remove(part, ec);
        return fail("cannot write " + out.string() + ": " + ec.message());
    }
    return ok();
}

}  // namespace kv::platform
