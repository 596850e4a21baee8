#pragma once
// The build-time pictures' one PNG writer: 8 bits a channel, rows top first,
// at the strongest compression (the files are compiled into the programs).
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

// Writes a picture of `channels` 3 (RGB) or 4 (RGBA) a pixel; `pixel(x, y, out)`
// gives each pixel's channels as 0..1. Whether the file was written whole.
inline bool write_png(const char* path, int width, int height, int channels,
                      const std::function<void(int, int, float*)>& pixel) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels);
    float values[4] = {};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixel(x, y, values);
            for (int c = 0; c < channels; ++c)
                row[static_cast<std::size_t>(x) * channels + c] =
                    static_cast<unsigned char>(std::lround(std::clamp(values[c], 0.0f, 1.0f) * 255));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}
