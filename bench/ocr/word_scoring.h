#pragma once

// Word accuracy as a user sees a reading: word by word, blanks and case kept. A reading that joins two words
// ("Q3revenue") or changes a letter's case gets neither word right; the blanks it lost are counted apart.

#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/image.h"
#include "support/rendered_text.h"

namespace vel::bench {

struct WordScore {
    int words = 0;       // words drawn
    int wordsRight = 0;  // drawn words the reading gives back exactly, in order
    int blanks = 0;      // blanks drawn between words
    int blanksLost = 0;  // of those, the ones whose neighbours were read with no white space between them
};

// Adds one reading of the drawn text to the score. Words are runs of non-blank characters; the words read
// right are the longest common subsequence of the drawn and the read words.
void scoreReading(const std::string& drawn, const std::string& read, WordScore& score);

// One line of text drawn on its own picture.
struct DrawnLine {
    test::TextPicture scene;
    std::string text;
};

// Phrases of labels, figures, addresses and dates in four fonts, five sizes and dark on light and light on dark.
std::vector<DrawnLine> wordAccuracyLines();

// Reads every line of the set once and reports word_accuracy_percent, blanks_lost_percent and the counts.
void reportWordAccuracy(benchmark::State& state, const std::function<std::string(const Image&)>& read);

}  // namespace vel::bench
