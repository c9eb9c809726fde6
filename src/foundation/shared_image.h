#pragma once

#include <memory>

#include "foundation/image.h"

namespace vel {

// A picture many holders read at once without copying it, such as a screen capture handed to every caller
// that asks within a short time. The pixels never change once shared, so a holder may keep it as long as
// it likes, on any thread, while its maker goes on making new ones. Copying shares the picture; to change
// pixels, copy the Image out (`Image mine = *shared;`). Never null: a default one is the empty picture.
class SharedImage {
public:
    SharedImage();
    // Takes the picture over; implicit, so a plain Image goes wherever a shared one is wanted.
    SharedImage(Image image);  // NOLINT(google-explicit-constructor)
    // A picture its maker may reuse once nobody holds it any more; null gives the empty picture.
    explicit SharedImage(std::shared_ptr<const Image> image);

    const Image& operator*() const { return *image_; }
    const Image* operator->() const { return image_.get(); }
    // Implicit, so the shared picture goes straight to everything that reads an Image. Not from a handle
    // about to go, since the reference would outlive the handle's hold on the picture.
    operator const Image&() const& { return *image_; }  // NOLINT(google-explicit-constructor)
    operator const Image&() const&& = delete;
    bool empty() const { return image_->empty(); }

private:
    std::shared_ptr<const Image> image_;
};

}  // namespace vel
