/*
 * Scores OCR readings against the text that was drawn and publishes the totals as benchmark
 * counters. reportWordAccuracy draws the whole set of lines first, then hands each reading to
 * scoreReading, which adds to one running WordScore. Both of its measures rest on the same
 * longest-common-subsequence pairing, run once over whole words and once over single non-blank
 * characters.
 */
#include "word_scoring.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <sstream>

namespace vel::bench {

namespace {

// The cast matters: isspace is undefined for negative values, which bytes above 127 become where
// char is signed.
bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// For each element of `a`, the index of the element of `b` it is paired with in a longest common subsequence,
// or -1.
template <typename T, typename Same>
std::vector<int> commonSubsequence(const std::vector<T>& a, const std::vector<T>& b, Same same) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // longest[i][j] is the best length for the tails a[i..] and b[j..]. The extra row and column
    // of zeros stand for empty tails, so filling runs from the end backwards. Time and memory grow
    // with n * m.
    std::vector<std::vector<int>> longest(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            longest[i][j] = same(a[i], b[j]) ? longest[i + 1][j + 1] + 1 : std::max(longest[i + 1][j], longest[i][j + 1]);
    std::vector<int> pairedWith(n, -1);
    // Walks forward along the table, pairing equal elements as they meet; on a tie the element of
    // `a` is skipped. With a = {x, y} and b = {y, x}, both choices are worth 1, so x is skipped
    // and y pairs with index 0, giving {-1, 0}.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (same(a[i], b[j])) {
            pairedWith[i] = static_cast<int>(j);
            ++i;
            ++j;
        } else if (longest[i + 1][j] >= longest[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairedWith;
}

// The non-blank characters of a text with, for each, whether white space comes right before it.
struct Letters {
    std::vector<char> letters;
    std::vector<bool> blankBefore;
};

Letters lettersOf(const std::string& text) {
    Letters out;
    bool blank = false;
    for (char c : text) {
        if (isWhite(c)) {
            // White space before the first letter sets no flag, a run of it counts once, and
            // trailing white space is dropped.
            blank = !out.letters.empty();
            continue;
        }
        out.letters.push_back(c);
        out.blankBefore.push_back(blank);
        blank = false;
    }
    return out;
}

}  // namespace

void scoreReading(const std::string& drawn, const std::string& read, WordScore& score) {
    const std::vector<std::string> drawnWords = wordsOf(drawn);
    const std::vector<std::string> readWords = wordsOf(read);
    const std::vector<int> words =
        commonSubsequence(drawnWords, readWords, [](const std::string& a, const std::string& b) { return a == b; });
    score.words += static_cast<int>(drawnWords.size());
    score.wordsRight += static_cast<int>(std::count_if(words.begin(), words.end(), [](int j) { return j >= 0; }));

    // A drawn blank is lost when the letters on both sides of it were read, one right after the other, with no
    // white space between them. Letters are paired without regard to case: only the blanks count here.
    const Letters want = lettersOf(drawn);
    const Letters got = lettersOf(read);
    const std::vector<int> letters = commonSubsequence(want.letters, got.letters, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    for (std::size_t i = 1; i < want.letters.size(); ++i) {
        // For "in 5" read as "in5", the letters pair with 0, 1 and 2; the 5 had a blank before it,
        // follows the n directly and has none in the reading, so one blank is lost. If the n had
        // been misread, before would be -1 and the blank would not count as lost.
        if (!want.blankBefore[i]) continue;
        ++score.blanks;
        const int before = letters[i - 1];
        const int after = letters[i];
        if (before >= 0 && after == before + 1 && !got.blankBefore[static_cast<std::size_t>(after)]) ++score.blanksLost;
    }
}

std::vector<DrawnLine> wordAccuracyLines() {
    const char* phrases[] = {"Connection lost retry in 5 seconds", "Invoice 2024-07 total 1,234.56",
                             "Press Start to continue", "user@example.org signed in", "Warning: disk almost full"};
    const char* fonts[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"};
    const int sizes[] = {9, 11, 14, 20, 32};
    const std::uint32_t schemes[][2] = {{0x000000, 0xffffff}, {0xf0f0f0, 0x2a2a2e}};
    std::vector<DrawnLine> lines;
    for (const char* phrase : phrases)
        for (const char* font : fonts)
            for (int size : sizes)
                for (const auto& scheme : schemes) {
                    DrawnLine line;
                    line.text = phrase;
                    // Picture and baseline scale with the point size: size 9 gives 256 x 27 with
                    // the baseline at 18.
                    line.scene.width = 40 + size * 24;
                    line.scene.height = size * 3;
                    line.scene.font = font;
                    line.scene.pointSize = size;
                    line.scene.ink = scheme[0];
                    line.scene.paper = scheme[1];
                    line.scene.texts = {{10, size * 2, phrase}};
                    lines.push_back(std::move(line));
                }
    return lines;
}

void reportWordAccuracy(benchmark::State& state, const std::function<std::string(const Image&)>& read) {
    const std::vector<DrawnLine> lines = wordAccuracyLines();
    std::vector<Image> pictures;
    for (const DrawnLine& line : lines) {
        // Drawing happens ahead of the timed loop, so only reading and scoring are measured.
        pictures.push_back(test::renderText(line.scene));
        if (pictures.back().empty()) {
            state.SkipWithError("convert did not draw the picture");
            return;
        }
    }
    WordScore score;
    for (auto _ : state) {
        // Starting afresh on each pass keeps the counters to one run over the set, however many
        // iterations there are.
        score = {};
        for (std::size_t i = 0; i < lines.size(); ++i) scoreReading(lines[i].text, read(pictures[i]), score);
    }
    state.counters["words"] = score.words;
    state.counters["word_accuracy_percent"] = score.words > 0 ? 100.0 * score.wordsRight / score.words : 0.0;
    state.counters["blanks"] = score.blanks;
    state.counters["blanks_lost_percent"] = score.blanks > 0 ? 100.0 * score.blanksLost / score.blanks : 0.0;
}

}  // namespace vel::bench
