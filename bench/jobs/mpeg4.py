from harness import Job, Material, video

CLIP = Material("clip.mp4", f"{video(1920, 1080, 100)} -c:v mpeg4 -b:v 8M -bf 2")
RAW = "-f rawvideo -s 1920x1080 -r 25 -i {input}"
QUARTER = Material("quarter.mp4", f"{video(1920, 1080, 100)} -c:v mpeg4 -b:v 8M -bf 2 -flags +qpel+mv4")
GLOBAL = Material("global.avi", f"{video(1920, 1080, 100)} -c:v libxvid -gmc 1 -b:v 8M")

JOBS = [
    Job("mpeg4 decode 1080p 8 Mbit/s", CLIP, ours="bench_convert {input} {output} --video type=yuv",
        ffmpeg="-i {input} -pix_fmt yuv420p {output}", output="yuv", target=0.8),
    Job("mpeg4 decode 1080p quarter-sample, four vectors", QUARTER, ours="bench_convert {input} {output} --video type=yuv",
        ffmpeg="-i {input} -pix_fmt yuv420p {output}", output="yuv", target=0.8),
    Job("mpeg4 decode 1080p global motion", GLOBAL, ours="bench_convert {input} {output} --video type=yuv",
        ffmpeg="-i {input} -pix_fmt yuv420p {output}", output="yuv", target=0.8),
    Job("mpeg4 encode 1080p 6 Mbit/s", Material("clip.yuv", video(1920, 1080, 60)),
        ours="bench_convert {input} {output} --in-video type=yuv,size=1920x1080,fps=25"
             " --video type=mpeg4,bitrate=6000000",
        ffmpeg=f"{RAW} -c:v mpeg4 -g 300 -b:v 6M {{output}}", output="m4v", quality=RAW, target=0.7),
    Job("mpeg4 decode and encode 1080p 6 Mbit/s", CLIP,
        ours="bench_convert {input} {output} --video type=mpeg4,bitrate=6000000",
        ffmpeg="-i {input} -c:v mpeg4 -g 300 -b:v 6M {output}", output="mp4", target=0.7),
]
