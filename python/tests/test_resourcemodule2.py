"""resourcemodule2 against the sample tree of `resmod sample` and files it writes itself."""
import json
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import resourcemodule2 as rm2


def resmod():
    exe = os.environ.get("RESMOD")
    if not exe or not os.path.isfile(exe):
        pytest.fail("RESMOD names no resmod executable (ctest sets it): %r" % exe)
    return exe


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    tree = tmp_path_factory.mktemp("sample") / "tree"
    subprocess.run([resmod(), "sample", str(tree), "-q"], check=True)
    return tree


# name, directions, frames per direction, (h, w), version, format as loaded,
# pixels (direction, frame, x, y, rgba) from the pictures the sample draws.
# 16-bit surfaces unpack by shifting, as the library's ReduceHi functions do:
# opaque 4444 is alpha 240.
IMAGES = [
    ("CC_MCH_0007.gso", 2, 3, (40, 48), 0x10005, "8888",
     [(0, 0, 24, 24, (255, 255, 0, 255)), (1, 0, 24, 24, (255, 128, 0, 255)), (1, 2, 47, 39, (255, 255, 192, 255))]),
    ("SM_TXZ_0012.gso", 1, 4, (48, 40), 0x10000, "1555", [(0, 3, 20, 45, (136, 80, 32, 255))]),
    ("JZ_WC_0003.gso", 1, 2, (48, 64), 0x10002, "8888",
     [(0, 0, 62, 1, (255, 0, 66, 255)), (0, 1, 62, 1, (255, 0, 198, 255))]),
    ("npc1002003.gsn", 4, 2, (48, 32), 0x10005, "4444",
     [(0, 0, 9, 19, (240, 48, 48, 240)), (3, 1, 9, 19, (240, 208, 48, 240))]),
    ("magic0015_02.gso", 1, 4, (32, 32), 0x10005, "4444",
     [(0, 0, 0, 0, (0, 0, 0, 0)), (0, 0, 12, 12, (240, 240, 0, 240)), (0, 1, 12, 12, (240, 0, 240, 240))]),
    ("item0042.gso", 1, 1, (32, 32), 0x10002, "4444", [(0, 0, 15, 5, (160, 160, 176, 240))]),
]


@pytest.mark.parametrize("name,dirs,per_dir,shape,version,fmt,pixels", IMAGES, ids=[i[0] for i in IMAGES])
def test_sample_id_images(sample, name, dirs, per_dir, shape, version, fmt, pixels):
    image = rm2.Tree(sample).image(name)
    assert (image.directions, image.frames_per_direction) == (dirs, per_dir)
    assert (image.version, image.pixel_format) == (version, fmt)
    assert len(image.frames) == dirs * per_dir
    for i, frame in enumerate(image.frames):
        assert frame.pixels.shape == shape + (4,) and frame.pixels.dtype == np.uint8
        assert (frame.direction, frame.index) == divmod(i, per_dir)
        # the sample anchors every frame at its middle column
        assert frame.left == -shape[1] // 2
    for d, f, x, y, rgba in pixels:
        assert tuple(image.frame(d, f).pixels[y, x]) == rgba


def test_character_has_second_surface_and_ext_points(sample):
    hero = rm2.Tree(sample).image("npc1002003.gsn")
    assert all(f.second is not None and f.second.shape[2] == 4 for f in hero.frames)
    assert hero.frames[0].ext_points[:3] == [(0, -44), (-8, -20), (8, -20)]


# file, frames, (h, w), kind, pixels (frame, x, y, rgba). GIF colours come out
# inverted and index 0 without a control extension is clear.
ANIMATIONS = [
    ("anim/banner.gsa", 3, (80, 96), "gsa", [(0, 0, 0, (0, 128, 0, 255)), (1, 40, 70, (0, 0, 0, 255))]),
    ("anim/spin.gif", 4, (32, 48), "gif", [(0, 0, 20, (240, 240, 112, 240)), (3, 4, 20, (112, 112, 112, 240))]),
    ("anim/icon.gif", 1, (16, 16), "gif", [(0, 0, 0, (240, 240, 240, 0)), (0, 8, 8, (0, 240, 240, 240))]),
]


@pytest.mark.parametrize("path,frames,shape,kind,pixels", ANIMATIONS, ids=[a[0] for a in ANIMATIONS])
def test_sample_animations(sample, path, frames, shape, kind, pixels):
    anim = rm2.read_animation(sample / path)
    assert (anim.kind, len(anim.frames), (anim.height, anim.width)) == (kind, frames, shape)
    assert all(f.shape == shape + (4,) for f in anim.frames)
    for i, x, y, rgba in pixels:
        assert tuple(anim.frames[i][y, x]) == rgba
    assert anim.head()["frames" if kind == "gsa" else "width"] == (frames if kind == "gsa" else shape[1])


def frames_of(count, h, w, step, seed):
    rng = np.random.default_rng(seed)
    return [(rng.integers(0, 256 // step, (h, w, 4)) * step).astype(np.uint8) for _ in range(count)]


# 8888 keeps every value, 4444 the multiples of 16; 40 x 24 in 16-pixel tiles
# leaves part tiles at the right and the bottom.
@pytest.mark.parametrize("fmt,step", [("8888", 1), ("4444", 16)])
def test_gsa_round_trip(tmp_path, fmt, step):
    frames = frames_of(5, 24, 40, step, 1)
    out = tmp_path / "round.gsa"
    report = rm2.write_animation(out, frames, format=fmt, tile=16)
    assert (report["columns"], report["rows"]) == (3, 2)
    anim = rm2.read_animation(out)
    assert anim.pixel_format == fmt and len(anim.frames) == 5
    for a, b in zip(frames, anim.frames):
        np.testing.assert_array_equal(a, b)
    # the arrays are the caller's: changing one changes nothing read later
    anim.frames[0][:] = 7
    np.testing.assert_array_equal(rm2.read_animation(out).frames[0], frames[0])
    # frames are uint8: floats are refused rather than cut
    with pytest.raises(TypeError):
        rm2.write_animation(out, [f / 255.0 for f in frames], format=fmt)


def test_frame_file_round_trip(tmp_path):
    tree = tmp_path / "tree"
    (tree / "object" / "CC").mkdir(parents=True)
    frames = frames_of(4, 20, 12, 1, 2)
    rm2.write_frame_file(tree / "object" / "CC" / "CC_MCH_0099.gso", frames, format="8888", directions=2,
                         version=0x10002)
    image = rm2.Tree(tree).image("CC_MCH_0099.gso")
    assert (image.directions, image.frames_per_direction, image.version) == (2, 2, 0x10002)
    for a, f in zip(frames, image.frames):
        np.testing.assert_array_equal(a, f.pixels)
        assert (f.left, f.top) == (-6, -20)
    with pytest.raises(ValueError, match="do not split into 3 directions"):
        rm2.write_frame_file(tree / "x.gso", frames, directions=3)


ITEM = np.dtype([("id", "<i4"), ("price", "<i4"), ("weight", "<i4"), ("name", "S12")])


def test_tables_found_by_key(sample):
    for table in (rm2.Tree(sample).table("ResBin\\item.bin"), rm2.read_table(sample / "ResBin" / "item.bin")):
        assert (len(table), table.record_size, table.head["unit"]) == (6, 24, 24)
        rec = table.find(2001)
        assert struct.unpack_from("<iii", rec) == (2001, 15, 1)
        assert rec[12:].rstrip(b"\0").decode("gbk") == "草药"
        assert table.find(2002) is None
        rows = table.records(ITEM)
        assert list(rows["id"]) == [1001, 1002, 1005, 2001, 3001, 3002]
        assert table[3] == rec
        assert table.records().dtype.itemsize == 24


def test_names_and_ids():
    assert rm2.id_to_name(0x1F010007) == "object\\CC\\CC_MCH_0007.gso"
    assert rm2.name_to_id("CC_MCH_0007.gso") == 0x1F010007
    assert rm2.name_to_id("nothing.txt") == 0
    assert rm2.type_name(0x1F010007) == "草丛"
    assert rm2.city_name(0x1F010007)[1] == "MCH"


def test_bad_files_raise_format_error(sample, tmp_path):
    cut = tmp_path / "cut.gsa"
    cut.write_bytes((sample / "anim" / "banner.gsa").read_bytes()[:100])
    with pytest.raises(rm2.FormatError, match="cut.gsa"):
        rm2.read_animation(cut)
    text = tmp_path / "text.gif"
    text.write_bytes(b"not a picture at all")
    with pytest.raises(rm2.FormatError, match="not a file kind"):
        rm2.read_animation(text)
    with pytest.raises(rm2.FormatError, match="not a resource file"):
        rm2.read_table(sample / "anim" / "banner.gsa")
    tree = tmp_path / "tree"
    shutil.copytree(sample, tree)
    frame = tree / "object" / "CC" / "CC_MCH_0007.gso"
    frame.write_bytes(frame.read_bytes()[:60])
    with pytest.raises(rm2.FormatError, match="CC_MCH_0007.gso"):
        rm2.Tree(tree).image(0x1F010007)


def test_missing_files_raise_os_error(sample, tmp_path):
    for call in (lambda: rm2.read_animation(tmp_path / "none.gsa"), lambda: rm2.read_table(tmp_path / "none.bin"),
                 lambda: rm2.Tree(sample).image("CC_MCH_0999.gso"), lambda: rm2.Tree(tmp_path / "none")):
        with pytest.raises(FileNotFoundError):
            call()
    with pytest.raises(ValueError, match="neither an image ID"):
        rm2.Tree(sample).image("what.txt")


def test_check_is_resmod_check_json(sample, tmp_path):
    tree = tmp_path / "tree"
    shutil.copytree(sample, tree)
    gsa = tree / "anim" / "banner.gsa"
    gsa.write_bytes(gsa.read_bytes()[:200])
    run = subprocess.run([resmod(), "check", str(tree), "--json", "-j", "1"], capture_output=True, text=True)
    assert run.returncode == 3
    expected = json.loads(run.stdout)
    assert expected["bad"] == 1 and expected["bad_files"][0]["file"].endswith("banner.gsa")
    assert rm2.check(str(tree), jobs=1) == expected
    # worker processes give the same report (but for the count asked for)
    spread = rm2.check(rm2.Tree(tree), jobs=2)
    assert spread.pop("jobs") == 2
    expected.pop("jobs")
    assert spread == expected
