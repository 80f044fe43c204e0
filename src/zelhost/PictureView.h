#pragma once

#include "device/DevicePicture.h"
#include "web/PictureSnapshot.h"

namespace zel {

// The controller's picture as the web panel shows it: taken from the values
// themselves, so the greeting's text is never parsed back.
web::PictureSnapshot pictureView(const DevicePicture& picture);

}  // namespace zel
