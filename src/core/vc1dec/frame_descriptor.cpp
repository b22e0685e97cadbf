/*
 * Turns the data of one frame into pictures made of slices, each with a reader placed at its first
 * macroblock. PrepareFrame() resets the counters but keeps the buffers, copies each unit it uses,
 * and parses the headers. Damaged parts become slices without a reader, so that the rows of a
 * picture remain covered without gaps.
 */
#include "core/vc1dec/frame_descriptor.h"

#include <tuple>
#include <utility>

#include "core/vc1dec/data_unit.h"

namespace qre::vc1 {

Status FrameDescriptor::PrepareFrame(std::span<const uint8_t> data, const StreamParameters& stream,
                                     CarriedState& state) {
    stream_ = stream;
    pictureCount_ = 0;
    unitCount_ = 0;
    layerCount_ = 0;

    // In the advanced profile `data` now begins at the next start code. In the others it is
    // emptied, so the loop below finds no units.
    BitReader bits = CopyUnit(stream.IsAdvanced() ? TakePayload(data) : std::exchange(data, {}));
    damaged_ = Failed(ReadFrameHeader(bits, stream_, frameHeader_));
    if (frameHeader_.type == PictureType::Skipped) return Status::Ok;
    ApplyCarriedState(state);
    if (AddPicture(frameHeader_, damaged_ ? std::nullopt : std::optional(bits)) == Status::Unsupported) {
        return Status::Unsupported;
    }

    const auto lacksField = [this] { return frameHeader_.IsField() && pictureCount_ == 1; };
    while (const auto unit = TakeUnit(data)) {
        if (unit->code == kSliceCode) {
            AddSlice(CopyUnit(unit->payload));
        } else if (unit->code == kFieldCode && lacksField()) {
            std::ignore = AddPicture(SecondFieldOf(frameHeader_), CopyUnit(unit->payload));
        }
    }
    // A missing second field is added as a lost slice, so that its rows get concealed.
    if (lacksField()) std::ignore = AddPicture(SecondFieldOf(frameHeader_), std::nullopt);
    return Status::Ok;
}

BitReader FrameDescriptor::CopyUnit(std::span<const uint8_t> unit) {
    if (unitCount_ == units_.size()) units_.emplace_back();
    std::vector<uint8_t>& copy = units_[unitCount_++];
    if (stream_.IsAdvanced()) {
        RemoveEmulationPrevention(unit, copy);
    } else {
        copy.assign(unit.begin(), unit.end());
    }
    return BitReader(copy);
}

PictureLayer& FrameDescriptor::NewLayer() {
    // Slices keep pointers to layers, and appending to a deque leaves its existing elements in
    // place.
    if (layerCount_ == layers_.size()) layers_.emplace_back();
    return layers_[layerCount_++];
}

void FrameDescriptor::ApplyCarriedState(CarriedState& state) {
    if (!stream_.IsAdvanced()) {
        // An intra frame sets 1 and each P frame flips it, so I, P, P gives 1, 0, 1. Other types
        // take the value as it stands.
        if (frameHeader_.IsIntra()) state.rounding = 1;
        if (frameHeader_.type == PictureType::P) state.rounding ^= 1;
        frameHeader_.rounding = state.rounding;
    } else if (frameHeader_.IsField()) {
        // Non-reference fields reuse the distance of the last reference pair, unless the entry
        // point's referenceDistance is off.
        if (frameHeader_.IsReference() || !stream_.entry.referenceDistance) {
            state.referenceDistance = frameHeader_.referenceDistance;
        }
        frameHeader_.referenceDistance = state.referenceDistance;
    }
}

// Begins a frame or a field with one slice that covers it all.
Status FrameDescriptor::AddPicture(const PictureHeader& header, std::optional<BitReader> bits) {
    PictureLayer& layer = NewLayer();
    layer.header = header;
    const Status status = bits ? ReadPictureHeader(*bits, stream_, layer.header, layer.planes) : Status::InvalidStream;
    if (Failed(status)) {
        // The failed parse may have changed the header, so the lost slice gets the given one back.
        layer.header = header;
        bits.reset();
    }
    pictures_[pictureCount_++].slices.assign({{&layer, 0, stream_.Rows(header.coding), bits}});
    return status;
}

// 7.1.2: the new slice takes the rest of the picture from the one before it.
void FrameDescriptor::AddSlice(BitReader bits) {
    std::vector<Slice>& slices = pictures_[pictureCount_ - 1].slices;
    // A copy, because push_back() below may move the elements.
    const Slice previous = slices.back();
    const PictureHeader& header = previous.layer->header;
    // Rows count on from the first field: with 34 rows per field, address 40 is row 6 of the
    // second.
    const int row = static_cast<int>(bits.Read(9)) - (header.secondField ? previous.endRow : 0);
    // Rows must rise strictly, which leaves both the shortened slice and the new one with at least
    // one row.
    if (row <= previous.firstRow || row >= previous.endRow) {
        damaged_ = true;
        return;
    }

    Slice slice{previous.layer, row, previous.endRow, std::nullopt};
    if (!bits.ReadFlag()) {
        // Without a header of its own the slice depends on the previous one, and is lost along
        // with it.
        if (previous.bits) slice.bits = bits;
    } else if (const PictureLayer* layer = ReadRepeatedHeader(bits, header)) {
        slice.layer = layer;
        slice.bits = bits;
    }
    slices.back().endRow = row;
    slices.push_back(slice);
}

// Null if it is invalid or that of another kind of picture.
const PictureLayer* FrameDescriptor::ReadRepeatedHeader(BitReader& bits, const PictureHeader& original) {
    PictureLayer& layer = NewLayer();
    PictureHeader& header = layer.header;
    if (Failed(ReadFrameHeader(bits, stream_, header))) return nullptr;
    if (original.secondField) header = SecondFieldOf(header);
    if (header.type != original.type || header.coding != original.coding ||
        header.topFieldFirst != original.topFieldFirst) {
        return nullptr;
    }
    // Copied because ApplyCarriedState() adjusted only the frame's header, not this repeated one.
    header.referenceDistance = original.referenceDistance;
    return Failed(ReadPictureHeader(bits, stream_, header, layer.planes)) ? nullptr : &layer;
}

}  // namespace qre::vc1
