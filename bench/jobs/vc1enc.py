from harness import Job, Material, video

CLIP = Material("clip_720p.yuv", video(1280, 720, 100))
# Leaves in the wind: detail that moves everywhere, the hardest case for the search.
CACTUS = Material("cactus_720p.yuv", video(1280, 720, 100, source="cactus_flower_720p30.h264"))
RAW = "-f rawvideo -video_size 1280x720 -i {input}"

# ffmpeg has no VC-1 encoder, so its MPEG-4 one stands in.
JOBS = [
    Job("vc1 encode 720p / mpeg4", CLIP,
        ours="bench_convert {input} {output} --in-video type=yuv,size=1280x720,fps=25 --video type=vc1,bitrate=4000000"
             " --out type=vc1",
        ffmpeg=f"{RAW} -c:v mpeg4 -b:v 4000k -f m4v {{output}}", output="vc1", target=0.2),
    Job("vc1 encode 720p cactus / mpeg4", CACTUS,
        ours="bench_convert {input} {output} --in-video type=yuv,size=1280x720,fps=25 --video type=vc1,bitrate=4000000"
             " --out type=vc1",
        ffmpeg=f"{RAW} -c:v mpeg4 -b:v 4000k -f m4v {{output}}", output="vc1", target=0.2),
]
