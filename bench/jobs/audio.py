from harness import Job, Material, audio

MUSIC = Material("music.wav", audio(240))
LONG_MUSIC = Material("long.wav", audio(1200))
SPEECH = Material("speech.wav", audio(1200, 8000, 1))
ALAW = Material("alaw.wav", f"{audio(3600, 8000, 1)} -c:a pcm_alaw")
G726 = Material("g726.wav", f"{audio(1200, 8000, 1)} -c:a g726 -b:a 32k")
SAME_FILTER = "filter_size=512:internal_sample_fmt=fltp"


def wav_job(name, material, pin, ffmpeg, target=None):
    return Job(name, material, ours=f"bench_convert {{input}} {{output}} --audio {pin}",
               ffmpeg=f"-i {{input}} {ffmpeg} {{output}}", output="wav", target=target)


JOBS = [
    wav_job("pcm resample 44100 to 48000", MUSIC, "rate=48000", f"-af aresample=48000:{SAME_FILTER}", 1.0),
    wav_job("pcm resample 44100 to 48001", MUSIC, "rate=48001", f"-af aresample=48001:{SAME_FILTER}"),
    wav_job("pcm 16 to 24 bits", LONG_MUSIC, "bits=24", "-c:a pcm_s24le", 1.0),
    wav_job("pcm 16 bits to float", LONG_MUSIC, "bits=32,flags=2", "-c:a pcm_f32le", 1.0),
    wav_job("pcm stereo to mono", LONG_MUSIC, "channels=1", "-ac 1"),
    wav_job("g711 encode", SPEECH, "type=alaw", "-c:a pcm_alaw"),
    wav_job("g711 decode", ALAW, "type=lpcm", ""),
    wav_job("g726 encode", SPEECH, "type=g726,subtype=10,bitrate=32000", "-c:a g726 -b:a 32k"),
    wav_job("g726 decode", G726, "type=lpcm", ""),
]
