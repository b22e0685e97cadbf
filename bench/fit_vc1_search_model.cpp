// Fits the VC-1 encoder's search model to footage, for every quantiser, and prints src/core/vc1enc/search_presets.cpp.
//
//     bench_fit_vc1_search_model WIDTH HEIGHT FILE.yuv > search_presets.cpp
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/vc1enc/picture_coder.h"

namespace {

using namespace qre;
using namespace qre::vc1;

// Codes the file as one I picture and then P pictures, learning from each. The model starts as the identity.
LowessRegrFun Fit(int width, int height, const char* fileName, int step, bool uniform) {
    SequenceHeader sequence;
    sequence.profile = Profile::Advanced;
    sequence.width = width;
    sequence.height = height;
    sequence.tools = {.fastUvMc = true, .quantizer = uniform ? kUniformQuantizer : kNonUniformQuantizer};
    const StreamParameters stream(sequence);
    PictureCoder coder(stream, {.updateModels = true});
    LowessRegrFun& model = coder.ModelsFor(step, uniform).searchFigure;
    model = LowessRegrFun(CostModels::kSearchBinWidth);

    VideoData picture;
    if (picture.Init(width, height, ColorFormat::YUV420) != Status::Ok || picture.AllocImage() != Status::Ok)
        std::abort();
    std::ifstream file(fileName, std::ios::binary);
    Frame frame(stream);
    while (file.read(reinterpret_cast<char*>(picture.Planes()[0].pointer),
                     static_cast<std::streamsize>(picture.GetMappingSize()))) {
        BitWriter counter;
        frame.CopyPlanes(picture);
        coder.Code(frame, {static_cast<uint8_t>(step / 2), step % 2 != 0}, counter);
        frame.type = PictureType::P;
    }
    return model;
}

// With the least slope that the search needs to tell candidates apart.
void PrintKnots(const LowessRegrFun& model) {
    int value = model.Predict(0);
    std::printf("    {%d", value);
    for (size_t i = 1; i < kSearchPresetSads.size(); ++i) {
        const int least = value + (kSearchPresetSads[i] - kSearchPresetSads[i - 1]) / 16;
        value = std::max(model.Predict(kSearchPresetSads[i]), least);
        std::printf(", %d", value);
    }
    std::puts("},");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: bench_fit_vc1_search_model WIDTH HEIGHT FILE.yuv\n", stderr);
        return EXIT_FAILURE;
    }
    std::puts(
        "// Printed by bench/fit_vc1_search_model.cpp.\n#include \"core/vc1enc/cost_models.h\"\n\nnamespace qre::vc1 "
        "{\n\n"
        "const std::array<std::array<int, kSearchPresetSads.size()>, CostModels::kIndexes - 1> kSearchPresets = {{");
    for (const bool uniform : {true, false}) {
        for (int step = 2; step <= 2 * kMaxQuant; ++step) {
            if (CostModels::QpToModelIndex(step, true) == 0) continue;
            PrintKnots(Fit(std::atoi(argv[1]), std::atoi(argv[2]), argv[3], step, uniform));
        }
    }
    std::puts("}};\n\n}  // namespace qre::vc1");
}
