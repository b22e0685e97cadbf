from harness import Job, Material, video

PICTURES = Material("1080p.yuv", f"{video(1920, 1080, 200)} -f rawvideo")
OURS = "bench_convert {input} {output} --in-video type=yuv,size=1920x1080,fps=25 --video type=yuv,"
THEIRS = "-f rawvideo -pix_fmt yuv420p -s 1920x1080 -i {input}"

JOBS = [
    Job("resize 1080p to 720p, cubic", PICTURES, OURS + "size=1280x720",
        THEIRS + " -vf scale=1280:720:flags=bicubic {output}", output="yuv", target=1.0),
    Job("YUV420 to BGR32, 1080p", PICTURES, OURS + "color=11",
        THEIRS + " -pix_fmt bgr0 {output}", output="yuv", target=1.0),
    Job("YUV420 to BGRA32, 1080p", PICTURES, OURS + "color=21",
        THEIRS + " -pix_fmt bgra {output}", output="yuv", target=1.0),
]
