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
