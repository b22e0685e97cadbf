"""ffmpeg drives the same libraries, with the same settings."""

from harness import Job, Material, audio, video

SOUND = Material("music.wav", audio(120))
VORBIS = Material("music.ogg", f"{audio(600)} -c:a libvorbis")
PICTURES = Material("720p.yuv", f"{video(1280, 720, 200)} -f rawvideo")
RAW = "-f rawvideo -pix_fmt yuv420p -s 1280x720 -i {input}"
VP8_SETTINGS = "-c:v libvpx -deadline realtime -cpu-used 0 -b:v 2500k -g 100 -threads 1"
VP8 = Material("720p.webm", f"{video(1280, 720, 600)} {VP8_SETTINGS}")

JOBS = [
    Job("Vorbis decode", VORBIS, "bench_convert {input} {output} --audio type=lpcm",
        "-c:a libvorbis -i {input} {output}", output="wav", target=0.9),
    Job("Vorbis encode", SOUND, "bench_convert {input} {output} --audio type=vorbis",
        "-i {input} -c:a libvorbis -q:a 4 {output}", output="ogg", target=0.9, quality="size"),
    Job("VP8 decode 720p", VP8, "bench_convert {input} {output} --video type=yuv",
        "-c:v libvpx -threads 1 -i {input} {output}", output="yuv", target=0.9),
    Job("VP8 encode 720p", PICTURES,
        "bench_convert {input} {output} --in-video type=yuv,size=1280x720,fps=25 --video type=vp8,bitrate=2500000",
        f"{RAW} {VP8_SETTINGS} {{output}}", output="webm", target=0.9, quality=RAW),
]
