// The ring of pictures waiting for their moment.
#include "platform/live/picture_ring.h"

#include <algorithm>
#include <utility>

namespace live {

PictureRing::PictureRing() {
    ring_.reserve(MostSlots);
    for (size_t i = 0; i < FirstSlots; ++i) ring_.push_back(std::make_unique<Picture>());
}

void PictureRing::pop() {
    head_ = (head_ + 1) % ring_.size();
    --count_;
}

// A full ring gets one more slot, after its newest picture.
bool PictureRing::grow() {
    if (ring_.size() == MostSlots) return false;
    std::rotate(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(head_), ring_.end());
    head_ = 0;
    ring_.push_back(std::make_unique<Picture>());
    return true;
}

bool PictureRing::push(std::unique_ptr<Picture>& picture, size_t waiting) {
    if (count_ == ring_.size() && !(ring_.size() < waiting && grow())) drop();
    std::swap(ring_[(head_ + count_) % ring_.size()], picture);
    return ++count_ == 1;
}

}  // namespace live
