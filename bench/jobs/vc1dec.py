from harness import Job, Material


def decoding(name, material):
    return Job(f"vc1 decode {name}", material, ours="bench_convert {input} {output} --in type=vc1 --video type=yuv",
               ffmpeg="-i {input} -fps_mode passthrough {output}", output="yuv", target=0.8, target_all=1.5)


JOBS = [
    decoding("advanced 320x180", Material("vc1/elephants_dream_320x180.vc1", repeat=4)),
    decoding("main 720x480 8 Mbit/s", Material("vc1/SMM0005.rcv")),
]
