from harness import Job, Material, audio, video


def copying(name, file, pictures, seconds, options, cut_before=b"", **targets):
    picture_input, picture_options = pictures.split(" -an ")
    sound_input, sound_options = audio(seconds).split(" -vn ")
    arguments = f"{picture_input} {sound_input} -map 0:v -map 1:a {picture_options} {sound_options} {options}"
    return Job(name, Material(file, arguments, cut_before=cut_before), ours="bench_convert {input} {output}",
               ffmpeg="-i {input} -c copy {output}", output="mp4", **targets)


class CopiedIntoAvi(Material):
    """An MP4 file as ffmpeg copies it into AVI: its H.264 under "avc1", with the avcC record and length-prefixed units."""

    def path(self):
        clip = Material(f"{self.name}.mp4", self.arguments).path()
        return Material(self.name, f"-i {clip} -c copy").path()


HD = video(1280, 720, 1500)
SMALL = video(64, 48, 30000)
JOBS = [
    copying("mp4 copy H.264 40 Mbit/s", "clip.mp4", HD, 60, "-c:v libx264 -preset ultrafast -b:v 40M", target=1.0),
    # Twelve minutes, about 1 GB, its two tracks in alternating chunks as ffmpeg writes them: samples of 55 kB, fewer
    # than a buffer holds, so that the files' buffering counts.
    copying("mp4 copy interleaved H.264 and AAC of 1 GB", "large.mp4", video(1280, 720, 18000), 720,
            "-c:v libx264 -preset ultrafast -b:v 11M", target=1.0),
    copying("mp4 copy 75,000 small samples", "clip.mp4", SMALL, 1200, "-c:v mpeg4 -c:a mp2", target=1.0),
    copying("avi to mp4 copy", "clip.avi", HD, 60, "-c:v mpeg4 -q:v 2 -c:a libmp3lame"),
    Job("avi H.264 under avc1 to mp4 copy",
        CopiedIntoAvi("avc1.avi", f"{HD} -c:v libx264 -preset ultrafast -bf 3 -b:v 40M"),
        ours="bench_convert {input} {output}", ffmpeg="-i {input} -c copy {output}", output="mp4"),
    # A recording that stopped before its index: the chunk list is walked instead.
    copying("avi without index to mp4 copy", "clip.avi", HD, 60, "-c:v mpeg4 -q:v 2 -c:a libmp3lame", cut_before=b"idx1"),
    # A bare stream is timed by its picture order counts on the way.
    Job("mp4 copy bare H.264 with B pictures 40 Mbit/s",
        Material("clip.h264", f"{HD} -c:v libx264 -preset ultrafast -bf 3 -b:v 40M"),
        ours="bench_convert {input} {output}", ffmpeg="-i {input} -c copy {output}", output="mp4"),
]
