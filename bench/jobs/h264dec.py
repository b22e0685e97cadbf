from harness import Job, Material, video


def decoding(name, frames, options, **targets):
    clip = Material("clip.mp4", f"{video(1920, 1080, frames)} -c:v libx264 {options}")
    return Job(f"h264 decode 1080p {name}", clip, ours="bench_convert {input} {output} --video type=yuv",
               ffmpeg="-i {input} -pix_fmt yuv420p {output}", output="yuv", **targets)


JOBS = [
    decoding("High CABAC 8 Mbit/s", 250, "-b:v 8M", target=0.75, target_all=0.75),
    decoding("Baseline 8 Mbit/s", 100, "-b:v 8M -preset veryfast -profile:v baseline"),
    decoding("MBAFF 8 Mbit/s", 100, "-b:v 8M -preset veryfast -flags +ildct"),
    decoding("10 bits 8 Mbit/s", 100, "-b:v 8M -preset veryfast -pix_fmt yuv420p10le"),
]
