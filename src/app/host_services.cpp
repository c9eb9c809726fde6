/*
 * Gathers this program's own logger, page mode, sleep and picture functions into the one table its
 * modules call back through.
 */
#include "app/host_services.h"

#include "foundation/picture_decoders.h"
#include "ocr/tesseract_page_mode.h"
#include "platform/system/monotonic_sleep.h"

namespace vel::player {

const HostServices& hostServices() {
    // Built on the first call and kept until the program exits, as a module stores only the
    // table's address.
    static const HostServices services{
        .log = &log,
        .addLogSink = &addLogSink,
        .clearLogSinks = &clearLogSinks,
        .logArguments = &logArguments,
        .setTesseractPageMode = &ocr::setTesseractPageMode,
        .tesseractPageMode = &ocr::tesseractPageMode,
        .sleepMonotonicUs = &platform::sleepMonotonicUs,
        .threadSleepPrepared = &platform::threadSleepPrepared,
        .threadTimerSlackNs = &platform::threadTimerSlackNs,
        .pictureDecoders = &pictureDecoders,
    };
    return services;
}

}  // namespace vel::player
