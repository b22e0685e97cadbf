from harness import Job, Material, video

RAW = "-f rawvideo -s 1920x1080 -r 25 -i {input}"
CODING = "-c:v mpeg2video -b:v 20M -g 15 -bf 2"

JOBS = [
    Job("mpeg2 decode 1080p 20 Mbit/s", Material("clip.m2v", f"{video(1920, 1080, 150)} {CODING}"),
        ours="bench_convert {input} {output} --video type=yuv", ffmpeg="-i {input} {output}", output="yuv",
        target=0.85, target_all=0.85),
    Job("mpeg2 encode 1080p 20 Mbit/s", Material("clip.yuv", video(1920, 1080, 60)),
        ours="bench_convert {input} {output} --in-video type=yuv,size=1920x1080,fps=25"
             " --video type=mpeg2,bitrate=20000000",
        ffmpeg=f"{RAW} {CODING} {{output}}", output="m2v", quality=RAW, target=0.7, target_all=0.7),
]
