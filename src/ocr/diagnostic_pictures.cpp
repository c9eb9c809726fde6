/*
 * Packs a BGR picture into 32-bit pixels, encodes them as JPEG and writes the result; an empty
 * picture, another pixel type or an empty encoding ends the call before the file is opened.
 */
#include "ocr/diagnostic_pictures.h"

#include <fstream>

#include "foundation/image.h"
#include "foundation/image_codec.h"

namespace vel::ocr {

void saveDiagnosticPicture(const cv::Mat& picture, const std::string& path) {
    if (picture.empty() || picture.type() != CV_8UC3) return;
    Image image;
    image.width = picture.cols;
    image.height = picture.rows;
    image.pixels.reserve(static_cast<std::size_t>(picture.cols) * static_cast<std::size_t>(picture.rows));
    for (int y = 0; y < picture.rows; ++y) {
        // Rows are fetched one by one because a matrix may have gaps between them. Blue 1, green
        // 2, red 3 becomes 0xff030201.
        const cv::Vec3b* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x)
            image.pixels.push_back(0xff000000u | static_cast<std::uint32_t>(row[x][2]) << 16 |
                                   static_cast<std::uint32_t>(row[x][1]) << 8 | row[x][0]);
    }
    const std::vector<std::uint8_t> bytes = encodeJpeg(image, 90);
    if (bytes.empty()) return;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vel::ocr
