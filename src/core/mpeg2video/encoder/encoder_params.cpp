/*
 * Sets the encoder's default parameters and loads its quantiser matrices from text files. Each
 * load also sets the flag that decides whether the sequence header carries the matrix.
 */
#include "core/mpeg2video/encoder/encoder_params.h"

#include "core/base/os/vm_file.h"

namespace qre {
namespace {

Status ReadMatrix(std::u16string_view name, const QuantMatrix& standard, QuantMatrix& matrix, bool& load) {
    load = !name.empty() && name[0] != u'-';
    if (!load) {
        matrix = standard;
        return Status::Ok;
    }
    // `load` is already true here, and a failure further on can leave `matrix` partly overwritten,
    // so the parameters are fit for use only after `Status::Ok`.
    auto file = vm_file_open(name, "r");
    if (!file) return Status::OpenFailed;
    for (uint8_t& weight : matrix) {
        int value = 0;
        if (vm_file_fscanf(*file, TextEncoding::Ansi, value) != 1 || value < 1 || value > 255) return Status::Failed;
        weight = static_cast<uint8_t>(value);
    }
    return Status::Ok;
}

}  // namespace

MPEG2EncoderParams::MPEG2EncoderParams() {
    numThreads = 1;
    profile = kMainProfile;
    level = kMainLevel;
    info.bitrate = 5'000'000;
    info.aspectRatioX = 4;
    info.aspectRatioY = 3;
    qualityMeasure = -1;
}

Status MPEG2EncoderParams::ReadQuantMatrices(std::u16string_view intraFile, std::u16string_view nonIntraFile) {
    const Status status = ReadMatrix(intraFile, mpeg2::kDefaultIntraMatrix, intraMatrix, loadIntraMatrix);
    // A failed intra matrix leaves the non-intra matrix and its flag untouched.
    if (status != Status::Ok) return status;
    return ReadMatrix(nonIntraFile, mpeg2::kDefaultNonIntraMatrix, nonIntraMatrix, loadNonIntraMatrix);
}

}  // namespace qre
