// Fits the VC-1 encoder's search model to footage, for every quantiser, and prints src/core/vc1enc/search_presets.cpp;
// with --fast, the distortion models of the fast decisions, into src/core/vc1enc/fast_presets.cpp.
//
//     bench_fit_vc1_search_model WIDTH HEIGHT FILE.yuv > search_presets.cpp
//     bench_fit_vc1_search_model --fast WIDTH HEIGHT FILE.yuv > fast_presets.cpp
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/vc1enc/picture_coder.h"

namespace {

using namespace qre;
using namespace qre::vc1;

// Codes the file as one I picture and then P pictures, learning from each. The models fitted start as the identity.
CostModels Fit(int width, int height, const char* fileName, int step, bool uniform, bool fast) {
    SequenceHeader sequence;
    sequence.profile = Profile::Advanced;
    sequence.width = width;
    sequence.height = height;
    sequence.tools = {.fastUvMc = true, .quantizer = uniform ? kUniformQuantizer : kNonUniformQuantizer};
    const StreamParameters stream(sequence);
    PictureCoder coder(stream, {.updateModels = true, .fastFeedback = fast});
    // A reference into the coder: what it learns while coding appears in models, and the return
    // copies the result before the coder is destroyed.
    CostModels& models = coder.ModelsFor(step, uniform);
    if (fast) {
        models.interDistortion = LowessRegrFun(CostModels::kHadamardBinWidth);
        models.intraDistortion = LowessRegrFun(CostModels::kHadamardBinWidth);
    } else {
        models.searchFigure = LowessRegrFun(CostModels::kSearchBinWidth);
    }

    VideoData picture;
    if (picture.Init(width, height, ColorFormat::YUV420) != Status::Ok || picture.AllocImage() != Status::Ok)
        std::abort();
    std::ifstream file(fileName, std::ios::binary);
    Frame frame(stream);
    // Each read fills all planes at once, so the file must be bare 4:2:0 pictures one after
    // another. An incomplete picture at the end fails the read and is left out. If the file cannot
    // be opened, no picture is coded and the models return as they started.
    while (file.read(reinterpret_cast<char*>(picture.Planes()[0].pointer),
                     static_cast<std::streamsize>(picture.GetMappingSize()))) {
        // The coded bits are thrown away with the writer; only what the coder learns is kept.
        BitWriter counter;
        frame.CopyPlanes(picture);
        // A step is half a quantiser: step 5 becomes quantiser 2 with the half step set, step 6
        // becomes 3 without it.
        coder.Code(frame, {static_cast<uint8_t>(step / 2), step % 2 != 0}, counter);
        frame.type = PictureType::P;
    }
    return models;
}

// With the least slope that the decisions need to tell candidates apart.
template <size_t kKnots>
void PrintKnots(const LowessRegrFun& model, const std::array<int, kKnots>& figures) {
    int value = model.Predict(0);
    std::printf("    {%d", value);
    for (size_t i = 1; i < figures.size(); ++i) {
        // The curve must rise by at least a sixteenth of the distance between knots, counted from
        // the value printed last. With knots 160 apart and 100 printed before, a prediction of 90
        // is raised to 110.
        const int least = value + (figures[i] - figures[i - 1]) / 16;
        value = std::max(model.Predict(figures[i]), least);
        std::printf(", %d", value);
    }
    std::puts("},");
}

// Fixes the order of the table rows: all steps of the uniform quantiser, then those of the
// non-uniform one. Steps that map to model index 0 get no row, which is why the table has kIndexes
// - 1 of them. Both halves ask with true, so they leave out the same steps.
template <class Print>
void ForEveryQuantizer(Print&& print) {
    for (const bool uniform : {true, false}) {
        for (int step = 2; step <= 2 * kMaxQuant; ++step) {
            if (CostModels::QpToModelIndex(step, true) != 0) print(step, uniform);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool fast = argc == 5 && std::string_view(argv[1]) == "--fast";
    if (argc != 4 && !fast) {
        std::fputs("usage: bench_fit_vc1_search_model [--fast] WIDTH HEIGHT FILE.yuv\n", stderr);
        return EXIT_FAILURE;
    }
    char** size = argv + (fast ? 2 : 1);
    const auto fit = [&](int step, bool uniform) {
        return Fit(std::atoi(size[0]), std::atoi(size[1]), size[2], step, uniform, fast);
    };
    std::puts(
        "// Printed by bench/fit_vc1_search_model.cpp.\n#include \"core/vc1enc/cost_models.h\"\n\nnamespace qre::vc1 "
        "{\n");
    if (!fast) {
        std::puts(
            "const std::array<std::array<int, kSearchPresetSads.size()>, CostModels::kIndexes - 1> kSearchPresets = "
            "{{");
        // Every row costs a complete run over the footage.
        ForEveryQuantizer(
            [&](int step, bool uniform) { PrintKnots(fit(step, uniform).searchFigure, kSearchPresetSads); });
        std::puts("}};\n\n}  // namespace qre::vc1");
        return EXIT_SUCCESS;
    }
    // One run per quantiser fits both models, so the results are kept and the two tables are
    // printed from them without coding the footage again.
    std::vector<CostModels> fitted;
    ForEveryQuantizer([&](int step, bool uniform) { fitted.push_back(fit(step, uniform)); });
    for (const auto& [name, model] : {std::pair{"kFastInterPresets", &CostModels::interDistortion},
                                      {"kFastIntraPresets", &CostModels::intraDistortion}}) {
        std::printf("const FastPresets %s = {{\n", name);
        for (const CostModels& models : fitted) PrintKnots(models.*model, kFastPresetFigures);
        std::puts("}};\n");
    }
    std::puts("}  // namespace qre::vc1");
}
