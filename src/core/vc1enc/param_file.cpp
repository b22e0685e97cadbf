// The encoder's parameter file: one setting a line, as "Key: value", the key at the start of the line.
#include <array>
#include <variant>

#include "core/base/os/vm_file.h"
#include "core/base/os/vm_string.h"
#include "core/vc1enc/vc1_encoder_params.h"

namespace qre {
namespace {

using Params = VC1EncoderParams;

// Where a key's number goes.
using Target = std::variant<int Params::*, uint32_t Params::*, uint8_t Params::*, bool Params::*, int*>;

struct Key {
    std::u16string_view name;
    Target target;
};

// In the order they are looked for: the first that occurs anywhere in a line is the one applied.
std::array<Key, 25> Keys(Params& params) {
    return {{
        {u"GOPLength:", &Params::GOPLength},
        {u"BFramesLength:", &Params::BFramesLength},
        {u"Bitrate:", &params.info.bitrate},
        {u"Width:", &params.info.width},
        {u"Height:", &params.info.height},
        {u"VSTtransform:", &Params::VSTtransform},
        {u"Deblocking:", &Params::Deblocking},
        {u"ConstQuantization:", &Params::ConstQuantization},
        {u"NumberOfFrames:", &Params::NumberOfFrames},
        {u"MESearchSpeed:", &Params::MESearchSpeed},
        {u"HRDBufferSize:", &Params::HRDBufferSize},
        {u"HRDInitFullness:", &Params::HRDInitFullness},
        {u"FrameRecoding:", &Params::FrameRecoding},
        {u"MixedMV:", &Params::MixedMV},
        {u"OriginalPredictedFrame:", &Params::OriginalPredictedFrame},
        {u"InterlaceField:", &Params::InterlaceField},
        {u"RefField:", &Params::RefField},
        {u"SceneAnalyzer:", &Params::SceneAnalyzer},
        {u"UseFeedback:", &Params::UseFeedback},
        {u"UpdateFeedback:", &Params::UpdateFeedback},
        {u"UseFastFeedback:", &Params::UseFastFeedback},
        {u"QuantType:", &Params::QuantType},
        {u"SelectVLCTables:", &Params::SelectVLCTables},
        {u"ChangeInterpPixelType:", &Params::ChangeInterpPixelType},
        {u"UseTreillisQuantization:", &Params::UseTreillisQuantization},
    }};
}

// The number comes from right after the key's length, counted from the start of the line. The first five keys keep
// their value when it does not read; the others then take 0.
void Apply(const Key& key, std::u16string_view text, Params& params, bool keepUnread) {
    int number = 0;
    const bool read = vm_string_sscanf(text.substr(std::min(key.name.size(), text.size())), number) == 1;
    if (!read && keepUnread) return;
    std::visit(
        [&]<class Field>(Field field) {
            if constexpr (std::is_same_v<Field, int*>) {
                *field = number;
            } else if constexpr (std::is_same_v<Field, bool Params::*>) {
                params.*field = number != 0;
            } else {
                using Value = std::remove_reference_t<decltype(params.*field)>;
                params.*field = static_cast<Value>(number);
            }
        },
        key.target);
}

// Simple, Main or Advance(d), anywhere after the key.
std::optional<int> ProfileIn(std::u16string_view rest) {
    if (rest.find(u"Simple") != std::u16string_view::npos) return Params::kSimpleProfile;
    if (rest.find(u"Main") != std::u16string_view::npos) return Params::kMainProfile;
    if (rest.find(u"Advance") != std::u16string_view::npos) return Params::kAdvancedProfile;
    return std::nullopt;
}

}  // namespace

Status VC1EncoderParams::ReadParamFile(std::u16string_view fileName) {
    constexpr size_t kLongestLine = 511;
    constexpr std::u16string_view kProfileKey = u"Profile:";
    auto file = vm_file_open(fileName, "rt");
    if (!file) return Status::OpenFailed;
    const auto keys = Keys(*this);
    while (const auto line = vm_file_gets(kLongestLine, *file)) {
        std::u16string_view text = *line;
        text = text.substr(0, text.find(u'#'));
        if (text.empty()) continue;
        if (const size_t at = text.find(kProfileKey); at != std::u16string_view::npos) {
            const std::optional<int> named = ProfileIn(text.substr(at + kProfileKey.size()));
            if (!named) return Status::InitFailed;
            profile = *named;
            continue;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (text.find(keys[i].name) == std::u16string_view::npos) continue;
            Apply(keys[i], text, *this, i < 5);
            break;
        }
    }
    return Status::Ok;
}

}  // namespace qre
