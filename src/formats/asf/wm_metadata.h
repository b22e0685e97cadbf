// Windows Media attributes to and from metadata.
#pragma once

#include "codecs/media/metadata.h"
#include "platform/windows_media/asf_objects.h"

namespace dazud::codecs {

/// Of the file-level attributes, less those that Windows Media defines and that have no name here. Null if none is
/// left.
RefPtr<Metadata> attributesToMetadata(const platform::windows_media::Attributes& attributes);

platform::windows_media::Attributes metadataToAttributes(const Metadata& metadata);

}  // namespace dazud::codecs
