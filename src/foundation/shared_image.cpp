#include "foundation/shared_image.h"

#include <utility>

namespace vel {
namespace {

// One empty picture for every default handle, so making an empty one allocates nothing.
const std::shared_ptr<const Image>& noPicture() {
    static const std::shared_ptr<const Image> none = std::make_shared<const Image>();
    return none;
}

}  // namespace

SharedImage::SharedImage() : image_(noPicture()) {}

SharedImage::SharedImage(Image image) : image_(std::make_shared<const Image>(std::move(image))) {}

SharedImage::SharedImage(std::shared_ptr<const Image> image)
    : image_(image != nullptr ? std::move(image) : noPicture()) {}

}  // namespace vel
