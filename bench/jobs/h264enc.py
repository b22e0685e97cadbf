from harness import Job, Material, video

CLIP = Material("clip.yuv", video(1920, 1080, 100))
RAW = "-f rawvideo -video_size 1920x1080 -i {input}"
CONSTANT_QP = ",".join(f"ENCODER_H264_RATE_CONTROL_QUANT_{kind}=26" for kind in "IPB")


def encoding(name, settings, x264, **targets):
    ours = f"--in-video type=yuv,size=1920x1080,fps=25 --video type=h264,{CONSTANT_QP}{settings}"
    return Job(f"h264 encode 1080p {name}", CLIP, ours=f"bench_convert {{input}} {{output}} {ours}",
               ffmpeg=f"{RAW} -c:v libx264 -tune psnr -g 90 -qp 26 -i_qfactor 1 -b_qfactor 1 {x264} {{output}}",
               output="h264", quality=RAW, **targets)


JOBS = [
    encoding("defaults / superfast", "", "-preset superfast -profile:v main -bf 0", target=0.6, target_all=0.5),
    encoding("effort 3, B frames / medium",
             ",ENCODER_H264_QUALITY_SPEED=3,ENCODER_H264_NUM_B_FRAMES=2,ENCODER_H264_ME_SPLIT_MODE=1",
             "-preset medium -profile:v main -bf 2"),
]

# The effort ladder on two camera sources, each effort against the x264 preset nearest it in speed: its time, and the
# size and PSNR of both at the same constant quantiser.
LADDER_QP = 30
X264_PRESETS = ["superfast", "veryfast", "faster", "fast", "medium", "slow", "slower"]
SOURCES = [("street 1080p", 1920, 1080, 25, Material("street.yuv", video(1920, 1080, 100))),
           ("cactus 720p", 1280, 720, 30,
            Material("cactus.yuv", video(1280, 720, 100, source="cactus_flower_720p30.h264", rate=30)))]


def ladder_step(source, effort):
    label, width, height, rate, clip = source
    raw = f"-f rawvideo -video_size {width}x{height} -framerate {rate} -i {{input}}"
    quantisers = ",".join(f"ENCODER_H264_RATE_CONTROL_QUANT_{kind}={LADDER_QP}" for kind in "IPB")
    ours = (f"--in-video type=yuv,size={width}x{height},fps={rate} --video type=h264,ENCODER_H264_RATE_CONTROL_METHOD=0,"
            f"{quantisers},ENCODER_H264_QUALITY_SPEED={effort}")
    preset = X264_PRESETS[effort]
    return Job(f"h264 encode {label} effort {effort} / {preset}", clip, ours=f"bench_convert {{input}} {{output}} {ours}",
               ffmpeg=f"{raw} -c:v libx264 -preset {preset} -tune psnr -profile:v main -bf 0 -refs 3 -g 90 "
                      f"-qp {LADDER_QP} -i_qfactor 1 {{output}}",
               output="h264", quality=raw)


JOBS += [ladder_step(source, effort) for source in SOURCES for effort in range(7)]
