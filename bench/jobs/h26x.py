from harness import Job, Material, video


def decoding(name, clip, pixels="yuv420p"):
    socket = "" if name.startswith("mjpeg") else f"--in type={name.split()[0]}"
    return Job(name, clip, ours=f"bench_convert {{input}} {{output}} {socket} --video type=yuv",
               ffmpeg=f"-i {{input}} -pix_fmt {pixels} {{output}}", output="yuv", target=0.8)


def encoding(codec, width, height, frames, period):
    raw = f"-f rawvideo -video_size {width}x{height} -framerate 30000/1001 -i {{input}}"
    ours = f"--in-video type=yuv,size={width}x{height},fps=29.97 --out type={codec} --video type={codec}"
    return Job(f"{codec} encode {width}x{height} quantiser 7", Material("clip.yuv", video(width, height, frames)),
               ours=f"bench_convert {{input}} {{output}} {ours}", ffmpeg=f"{raw} -q:v 7 -g {period} {{output}}",
               output=codec, target=0.7, quality=raw)


JOBS = [
    encoding("h263", 704, 576, 200, 10),
    encoding("h261", 352, 288, 800, 50),
    decoding("h263 decode 4CIF 3 Mbit/s", Material("clip.h263", f"{video(704, 576, 600)} -b:v 3M")),
    decoding("h263 decode 4CIF Annexes D, I, J, T",
             Material("clip.h263", f"{video(704, 576, 600)} -threads 1 -c:v h263p -b:v 3M -umv 1 -flags +aic+loop")),
    decoding("h261 decode CIF 1 Mbit/s", Material("clip.h261", f"{video(352, 288, 1500)} -b:v 1M -flags +loop")),
    decoding("mjpeg decode 720p", Material("clip.avi", f"{video(1280, 720, 100)} -c:v mjpeg -q:v 4 -pix_fmt yuvj420p"),
             "yuvj420p"),
]
