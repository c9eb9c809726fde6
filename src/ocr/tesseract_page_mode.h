#pragma once

namespace vel::ocr {

// Tesseract's default page mode (sparse text, 11, at start): the page mode of reads that name none. Kept
// apart from the engine so the player can set it without loading the engine; any thread may use it.
void setTesseractPageMode(int psm);
int tesseractPageMode();

}  // namespace vel::ocr
