// The state of the library as a whole: whether it is started, and which hardware encoders it may use.
#pragma once

#include <atomic>
#include <cstdint>

namespace dazud::kestrune {

/// Starts the library, or counts one more user. These three may be called from any thread.
bool initialize();
/// Counts one user less; ignored when there is none.
void shutdown();
bool isInitialized();

/// One flag for each way to a hardware encoder; any value but 0 enables it. Any thread may read or change them.
class HwConfig {
public:
    int32_t intelMedia() const { return intelMedia_; }
    void setIntelMedia(int32_t enabled) { intelMedia_ = enabled; }
    int32_t nvenc() const { return nvenc_; }
    void setNvenc(int32_t enabled) { nvenc_ = enabled; }
    int32_t amdOpenVideo() const { return amdOpenVideo_; }
    void setAmdOpenVideo(int32_t enabled) { amdOpenVideo_ = enabled; }
    int32_t amdMft() const { return amdMft_; }
    void setAmdMft(int32_t enabled) { amdMft_ = enabled; }

    void resetDefault();

private:
    std::atomic<int32_t> intelMedia_ = 1;
    std::atomic<int32_t> nvenc_ = 1;
    std::atomic<int32_t> amdOpenVideo_ = 0;
    std::atomic<int32_t> amdMft_ = 0;
};

class Config {
public:
    HwConfig& hwConfig() { return hwConfig_; }

private:
    HwConfig hwConfig_;
};

/// The one configuration of the process.
Config& config();

}  // namespace dazud::kestrune
