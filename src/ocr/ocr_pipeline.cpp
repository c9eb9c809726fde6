/*
 * Reads a picture in three network steps: the detector finds text boxes, the classifier tells
 * which of the cut-out boxes are upside down, and the recogniser reads them. detect adds the white
 * border and works out the scale, then runDetect carries the picture through the steps. Boxes,
 * cuts, angles and readings are matched by index alone, so no step may drop or reorder an entry.
 * The models must be loaded with initModels before detect is called. Trace messages share one
 * buffer in the object.
 */
#include "ocr/ocr_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "ocr/diagnostic_pictures.h"

namespace vel::ocr {
namespace {

// Room for one trace message with its closing zero; vsnprintf cuts a longer one, such as the
// scores of a very long line, at 8191 characters.
constexpr std::size_t kLogBufferSize = 8192;

}  // namespace

// The corners may come in any order. The width is a plain difference: corners at x 10 and 50 give
// width 40, which covers columns 10 to 49.
cv::Rect cornerBounds(const std::array<cv::Point, 4>& corners) {
    int left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
    for (const cv::Point& p : corners) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return cv::Rect(left, top, right - left, bottom - top);
}

cv::Mat cropRotatedBox(const cv::Mat& picture, const std::array<cv::Point, 4>& corners) {
    // The detector clamps its corners to the picture, so the rectangle lies inside it; the intersection only
    // guards against a caller that passes others.
    const cv::Rect bounds = cornerBounds(corners) & cv::Rect(0, 0, picture.cols, picture.rows);
    const cv::Mat cut = picture(bounds).clone();

    // The warp runs on the cut and not on the whole picture, so the corners are moved to the cut's
    // own origin.
    std::array<cv::Point2f, 4> source;
    for (std::size_t i = 0; i < corners.size(); ++i)
        source[i] = cv::Point2f(static_cast<float>(corners[i].x - bounds.x), static_cast<float>(corners[i].y - bounds.y));
    const auto distance = [](cv::Point2f a, cv::Point2f b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); };
    // Side 0-1 is taken as the width and side 0-3 as the height, so the corners must run round the
    // box from its top left. Fractions are dropped.
    const int width = static_cast<int>(distance(source[0], source[1]));
    const int height = static_cast<int>(distance(source[0], source[3]));
    // A collapsed box gives an empty picture rather than an error; cropParts still stores it,
    // which keeps the indices in step.
    if (width < 1 || height < 1 || cut.empty()) return cv::Mat();

    const std::array<cv::Point2f, 4> target{cv::Point2f(0.0f, 0.0f), cv::Point2f(static_cast<float>(width), 0.0f),
                                            cv::Point2f(static_cast<float>(width), static_cast<float>(height)),
                                            cv::Point2f(0.0f, static_cast<float>(height))};
    const cv::Mat transform = cv::getPerspectiveTransform(source.data(), target.data());
    cv::Mat part;
    cv::warpPerspective(cut, part, transform, cv::Size(width, height), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0, 0, 0));
    // From a ratio of 1.5 the part counts as vertical: 20 wide and 30 tall is turned to 30 by 20,
    // while 20 by 29 stays as it is. Transposing and then flipping top to bottom makes the quarter
    // turn.
    if (static_cast<float>(part.rows) >= static_cast<float>(part.cols) * 1.5f) {
        cv::Mat turned;
        cv::transpose(part, turned);
        cv::flip(turned, part, 0);
    }
    return part;
}

// A flip on each axis adds up to a half turn. The results go to new matrices, so the caller's
// picture keeps its pixels.
cv::Mat rotate180(const cv::Mat& picture) {
    cv::Mat flipped;
    cv::flip(picture, flipped, 0);
    cv::Mat turned;
    cv::flip(flipped, turned, 1);
    return turned;
}

OcrPipeline::OcrPipeline() : logBuffer_(std::make_unique<char[]>(kLogBufferSize)) {}

// The pipeline closes resultFile only while logToFile is set; with the flag off, the file stays
// open here.
OcrPipeline::~OcrPipeline() {
    if (logToFile && resultFile != nullptr) std::fclose(resultFile);
}

void OcrPipeline::setThreadCount(int n) {
    dbNet.setThreadCount(n);
    angleNet.setThreadCount(n);
    crnnNet.setThreadCount(n);
}

// With both outputs off it returns before any formatting, so a quiet pipeline pays only for
// evaluating the arguments.
void OcrPipeline::trace(const char* format, ...) {
    if (!logConsole && !logToFile) return;
    logBuffer_[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(logBuffer_.get(), kLogBufferSize, format, args);
    va_end(args);
    if (logConsole) std::fputs(logBuffer_.get(), stdout);
    if (logToFile && resultFile != nullptr) std::fputs(logBuffer_.get(), resultFile);
}

bool OcrPipeline::initModels(const void* detector, std::size_t detectorSize, const void* classifier,
                             std::size_t classifierSize, const void* recognizer, std::size_t recognizerSize,
                             const void* keys, std::size_t keysSize) {
    trace("=====Init Models (embedded)=====\n");
    trace("--- Init DbNet ---\n");
    dbNet.loadModel(detector, detectorSize);
    trace("--- Init AngleNet ---\n");
    angleNet.loadModel(classifier, classifierSize);
    trace("--- Init CrnnNet ---\n");
    crnnNet.loadModel(recognizer, recognizerSize, keys, keysSize);
    // Fewer than three keys counts as having no character list. The three models stay loaded even
    // then, so the return value is what tells the caller.
    const bool usable = crnnNet.keys.size() >= 3;
    trace(usable ? "Init Models Success!\n"
                 : "No character dictionary: neither model metadata nor a keys buffer had one.\n");
    return usable;
}

PipelineResult OcrPipeline::detect(const cv::Mat& bgr, int padding, int maxSide, float boxScoreMin,
                                   float mapThreshold, float growRatio, bool useDirection, bool directionVote) {
    // A limit below 1 or above the longer side means no shrinking. The border is part of the
    // picture being scaled, so it is added to the target: 1920 by 1080 with padding 50 and maxSide
    // 0 gives 2020, the longer side of the padded picture.
    const int ownMaxSide = std::max(bgr.cols, bgr.rows);
    if (maxSide < 1 || maxSide > ownMaxSide) maxSide = ownMaxSide;
    const int targetSize = maxSide + 2 * padding;
    cv::Mat padded;
    // Without padding no pixels are copied: padded then shares the caller's buffer.
    if (padding > 0)
        cv::copyMakeBorder(bgr, padded, padding, padding, padding, padding, cv::BORDER_CONSTANT,
                           cv::Scalar(255, 255, 255));
    else
        padded = bgr;
    const ScaleParam scale = computeScaleParam(padded, targetSize);
    return runDetect(padded, scale, padding, boxScoreMin, mapThreshold, growRatio, useDirection, directionVote);
}

// Gives exactly one cut for each box, in box order, because runDetect pairs the two by index.
std::vector<cv::Mat> OcrPipeline::cropParts(const cv::Mat& padded, const std::vector<TextBox>& boxes) {
    std::vector<cv::Mat> parts;
    parts.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        parts.push_back(cropRotatedBox(padded, boxes[i].corners));
        if (savePartImages) saveDiagnosticPicture(parts.back(), debugImagePath("", "", static_cast<int>(i), "-part-"));
    }
    return parts;
}

PipelineResult OcrPipeline::runDetect(const cv::Mat& padded, const ScaleParam& scale, int padding, float boxScoreMin,
                                      float mapThreshold, float growRatio, bool useDirection, bool directionVote) {
    trace("=====Start detect=====\n");
    trace("ScaleParam(sw:%d,sh:%d,dw:%d,dh:%d,%f,%f)\n", scale.sourceWidth, scale.sourceHeight, scale.scaledWidth,
          scale.scaledHeight, static_cast<double>(scale.widthRatio), static_cast<double>(scale.heightRatio));
    trace("---------- step: dbNet getTextBoxes ----------\n");

    PipelineResult result;
    // Both dbNetTime and totalMs count from here, so the total also covers cutting and logging.
    const double start = tickMs();
    const std::vector<TextBox> boxes = dbNet.getTextBoxes(padded, scale, boxScoreMin, mapThreshold, growRatio);
    result.dbNetTime = tickMs() - start;
    trace("dbNetTime(%fms)\n", result.dbNetTime);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& c = boxes[i].corners;
        trace("TextBox[%zu](+padding)[score(%f),[x: %d, y: %d], [x: %d, y: %d], [x: %d, y: %d], [x: %d, y: %d]]\n", i,
              static_cast<double>(boxes[i].score), c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y);
    }

    std::vector<cv::Mat> parts = cropParts(padded, boxes);

    trace("---------- step: angleNet getAngles ----------\n");
    // There must be one angle for each part, whatever useDirection says: the loops below index the
    // angles by part and by box without a check.
    const std::vector<TextAngle> angles = angleNet.getAngles(parts, "", "", useDirection, directionVote);
    for (std::size_t i = 0; i < angles.size(); ++i)
        trace("angle[%zu][index(%d), score(%f), time(%fms)]\n", i, angles[i].index,
              static_cast<double>(angles[i].score), angles[i].time);
    // Class 1 marks an upside-down line, which is turned before the recogniser sees it; parts of
    // any other class stay as they are.
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (angles[i].index == 1) parts[i] = rotate180(parts[i]);

    trace("---------- step: crnnNet getTextLine ----------\n");
    const std::vector<LineReading> readings = crnnNet.readLines(parts, "", "");
    for (std::size_t i = 0; i < readings.size(); ++i) {
        trace("textLine[%zu](%s)\n", i, readings[i].text.c_str());
        // trace would drop the text anyway, but the string is built before the call, so the loop
        // is skipped when nobody logs.
        if (logConsole || logToFile) {
            std::string scores;
            for (float s : readings[i].characterScores) {
                char number[32];
                std::snprintf(number, sizeof number, "%f ,", static_cast<double>(s));
                scores += number;
            }
            trace("textScores[%zu]{%s}\n", i, scores.c_str());
        }
        trace("crnnTime[%zu](%fms)\n", i, readings[i].time);
    }

    result.regions.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        TextRegion region;
        // The detector worked on the padded picture, so the border is taken off again: with
        // padding 50, x 62 becomes 12 and x 30 becomes -20.
        for (std::size_t k = 0; k < region.box.size(); ++k)
            region.box[k] = cv::Point(boxes[i].corners[k].x - padding, boxes[i].corners[k].y - padding);
        region.detectScore = boxes[i].score;
        region.directionClass = angles[i].index;
        region.directionScore = angles[i].score;
        region.directionMs = angles[i].time;
        region.text = readings[i].text;
        region.characterScores = readings[i].characterScores;
        region.crnnTime = readings[i].time;
        // Detection time is left out, since one detector run serves all the boxes.
        region.regionMs = region.directionMs + region.crnnTime;
        result.text += region.text;
        // An empty reading still adds its newline and so leaves an empty line in the text.
        result.text += '\n';
        result.regions.push_back(std::move(region));
    }
    result.totalMs = tickMs() - start;
    trace("=====End detect=====\n");
    trace("FullDetectTime(%fms)\n", result.totalMs);
    return result;
}

}  // namespace vel::ocr
