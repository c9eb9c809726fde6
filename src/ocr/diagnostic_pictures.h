#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace vel::ocr {

// Writes an 8-bit BGR picture as a JPEG file, for looking at what the networks saw; failures are ignored,
// since nothing depends on the file.
void saveDiagnosticPicture(const cv::Mat& picture, const std::string& path);

}  // namespace vel::ocr
