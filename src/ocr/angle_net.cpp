#include "ocr/angle_net.h"

#include <opencv2/imgproc.hpp>

#include "ocr/diagnostic_pictures.h"

namespace vel::ocr {

std::vector<int> directionIndexes(const std::vector<TextAngle>& angles) {
    std::vector<int> indexes;
    indexes.reserve(angles.size());
    for (const TextAngle& angle : angles) indexes.push_back(angle.index);
    return indexes;
}

void voteDirection(std::vector<TextAngle>& angles) {
    int sum = 0;
    for (int index : directionIndexes(angles)) sum += index;
    // A tie counts as upside down.
    const int vote = static_cast<double>(sum) < static_cast<double>(angles.size()) / 2.0 ? 0 : 1;
    for (TextAngle& angle : angles) angle.index = vote;
}

TextAngle bestDirection(const std::vector<float>& scores) {
    TextAngle best{0, 0.0f, 0.0};
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] > best.score) {
            best.score = scores[i];
            best.index = static_cast<int>(i);
        }
    }
    return best;
}

AngleNet::AngleNet() : network_("AngleNet", {127.5f, 127.5f, 127.5f}, {1.0f / 127.5f, 1.0f / 127.5f, 1.0f / 127.5f}) {}

TextAngle AngleNet::classifyPart(const cv::Mat& part) { return bestDirection(network_.run(part).values); }

std::vector<TextAngle> AngleNet::getAngles(const std::vector<cv::Mat>& parts, const std::string& folder,
                                           const std::string& name, bool useDirection, bool directionVote) {
    std::vector<TextAngle> angles(parts.size());
    if (!useDirection) return angles;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const double start = tickMs();
        cv::Mat scaled;
        cv::resize(parts[i], scaled, cv::Size(scaledWidth, scaledHeight), 0, 0, cv::INTER_LINEAR);
        angles[i] = classifyPart(scaled);
        angles[i].time = tickMs() - start;
        if (saveAngleImages) saveDiagnosticPicture(scaled, debugImagePath(folder, name, static_cast<int>(i), "-angle-"));
    }
    if (directionVote) voteDirection(angles);
    return angles;
}

}  // namespace vel::ocr
