/*
 * Starts CUDA and opens a context on a device with an encoder; startCuda has to come first,
 * because the other CUDA calls fail before cuInit.
 */
#include "hardware/nvenc/cuda_device.h"

namespace dazud::codecs {

int startCuda(gpu::Cuda& cuda) {
    checkStep(cuda.Init(), "cuInit error", CodecError::NvencNotFound);
    int count = 0;
    checkStep(cuda.CountDevices(count), "cuDeviceGetCount", CodecError::NvencNotFound);
    return count;
}

CudaDevice openCudaDevice(gpu::Cuda& cuda, uint32_t ordinal) {
    CudaDevice device;
    checkStep(cuda.GetDevice(ordinal, device.handle), "cuDeviceGet error", CodecError::NvencNotFound);

    gpu::nvenc::ComputeCapability capability;
    checkStep(cuda.GetComputeCapability(device.handle, capability), "cuDeviceComputeCapability error",
              CodecError::NvencNotFound);
    if (!capability.HasEncoder()) throw DeviceError(CodecError::NvencNotFound, "No NVENC in GPU", ordinal);

    checkStep(cuda.CreateContext(device.handle, device.context), "cuCtxCreate error");
    // cuCtxCreate leaves the new context current on the calling thread; the pop detaches it
    // without destroying it.
    checkStep(cuda.PopContext(), "cuCtxPopCurrent error");
    return device;
}

}  // namespace dazud::codecs
