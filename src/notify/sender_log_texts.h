#pragma once

// The chat senders' fixed log prefixes, kept scrambled in the program file.

#include "foundation/scrambled_text.h"

namespace vel::notify {

// Each is followed by the reason (or, for the oversized pictures, the size in KB and the rest of the line).
// The two services' lines are worded alike, so a user reading them side by side sees what differs.
inline constexpr ScrambledText kTelegramMessageFailedPrefix{"Telegram message not sent: "};
inline constexpr ScrambledText kTelegramPictureMessageFailedPrefix{"Telegram message with picture not sent: "};
inline constexpr ScrambledText kTelegramOversizedPhotoPrefix{"telegram picture of "};
inline constexpr ScrambledText kDiscordOversizedPicturePrefix{"discord picture of "};
inline constexpr ScrambledText kDiscordMessageFailedPrefix{"Discord message not sent: "};
inline constexpr ScrambledText kDiscordPictureMessageFailedPrefix{"Discord message with picture not sent: "};
// Every scrambled text above: the test that no plain copy is left in the program file reads this list.
inline constexpr ScrambledView kScrambledSenderTexts[] = {
    kTelegramMessageFailedPrefix.view(),   kTelegramPictureMessageFailedPrefix.view(),
    kTelegramOversizedPhotoPrefix.view(),  kDiscordOversizedPicturePrefix.view(),
    kDiscordMessageFailedPrefix.view(),    kDiscordPictureMessageFailedPrefix.view(),
};

}  // namespace vel::notify
