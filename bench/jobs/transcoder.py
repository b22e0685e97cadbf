from harness import Job, Material, audio, video

PICTURES = Material("pictures.yuv", f"{video(1280, 720, 200)} -f rawvideo")
SOUND = Material("long.wav", audio(1200))
CLIP = Material("clip.mp4", f"{video(1920, 1080, 250)} -c:v libx264 -b:v 8M")

JOBS = [
    Job("copy raw video", PICTURES, ours="bench_convert {input} {output} --in-video type=yuv,size=1280x720,fps=25",
        ffmpeg="-s 1280x720 -i {input} -c copy {output}", output="yuv"),
    Job("copy WAV", SOUND, ours="bench_convert {input} {output}", ffmpeg="-i {input} -c copy {output}", output="wav"),
    Job("decode, retime and scale 1080p", CLIP, ours="bench_convert {input} {output} --video type=yuv,size=640x360,fps=30",
        ffmpeg="-i {input} -s 640x360 -r 30 {output}", output="yuv"),
]
