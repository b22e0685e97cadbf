from harness import Job, Material, audio, video

PICTURES = Material("pictures.yuv", f"{video(1280, 720, 200)} -f rawvideo")
SOUND = Material("long.wav", audio(1200))
CLIP = Material("clip.mp4", f"{video(1920, 1080, 250)} -c:v libx264 -b:v 8M")


def camera_clip(seconds):
    """1080p H.264 at 30 pictures a second and AAC at 48 kHz in MP4, as a camera or a telephone makes them."""
    picture_input, picture_options = video(1920, 1080, 30 * seconds, rate=30).split(" -an ")
    sound_input, sound_options = audio(seconds, rate=48000).split(" -vn ")
    return Material("camera.mp4", f"{picture_input} {sound_input} -map 0:v -map 1:a {picture_options} {sound_options}"
                    " -c:v libx264 -b:v 12M -c:a aac -b:a 192k")


# ffmpeg gets what the preset asks of our encoders: the size and rate, the bit rates, and the H.264 encoder's defaults.
IPAD = ("-i {input} -vf scale=1280:720 -r 30 -c:v libx264 -preset superfast -b:v 4000k -profile:v main -refs 3 -g 90"
        " -bf 0 -c:a aac -b:a 128k -ar 48000 -ac 2 {output}")

JOBS = [
    Job("copy raw video", PICTURES, ours="bench_convert {input} {output} --in-video type=yuv,size=1280x720,fps=25",
        ffmpeg="-s 1280x720 -i {input} -c copy {output}", output="yuv"),
    Job("copy WAV", SOUND, ours="bench_convert {input} {output}", ffmpeg="-i {input} -c copy {output}", output="wav"),
    Job("decode, retime and scale 1080p", CLIP, ours="bench_convert {input} {output} --video type=yuv,size=640x360,fps=30",
        ffmpeg="-i {input} -s 640x360 -r 30 {output}", output="yuv"),
    *(Job(f"1080p H.264 and AAC to ipad.mp4.h264.720p, {seconds} s", camera_clip(seconds), ours="bench_convert {input} "
          "{output} --preset ipad.mp4.h264.720p", ffmpeg=IPAD, output="mp4", quality="size", **targets)
      # The longer input is for memory: its peak should stay within a tenth of the shorter one's.
      for seconds, targets in [(10, {"target": 0.7, "target_all": 0.5}), (100, {})]),
]
