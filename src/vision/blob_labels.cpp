// Labelling a band mask into blobs, with OpenCV's 8-connected components.
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision/opencv_searches.h"

namespace vel::vision {

std::vector<ColorBlob> labelMaskBlobs(const BandMask& mask, int minArea) {
    std::vector<ColorBlob> blobs;
    if (mask.bytes.empty()) {
        return blobs;
    }
    try {
        // Read only; OpenCV's header wants a non-const pointer.
        const cv::Mat maskMat(mask.height, mask.width, CV_8UC1, const_cast<uint8_t*>(mask.bytes.data()));
        cv::Mat labels;
        cv::Mat stats;
        cv::Mat centroids;
        const int count = cv::connectedComponentsWithStats(maskMat, labels, stats, centroids, 8, CV_32S);
        const int smallest = std::max(minArea, 1);
        for (int label = 1; label < count; ++label) {
            const int area = stats.at<int>(label, cv::CC_STAT_AREA);
            if (area < smallest) {
                continue;
            }
            ColorBlob blob;
            blob.x = stats.at<int>(label, cv::CC_STAT_LEFT);
            blob.y = stats.at<int>(label, cv::CC_STAT_TOP);
            blob.w = stats.at<int>(label, cv::CC_STAT_WIDTH);
            blob.h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
            blob.cx = static_cast<int32_t>(std::lround(centroids.at<double>(label, 0)));
            blob.cy = static_cast<int32_t>(std::lround(centroids.at<double>(label, 1)));
            blob.area = area;
            blobs.push_back(blob);
        }
    } catch (const cv::Exception&) {  // only an allocation failure can get here; no blobs then
        return {};
    }
    return blobs;
}

}  // namespace vel::vision
