"""marvane.bokeh against marvane-cli --fft-size full on the same pixels and settings."""

import os
import subprocess
import sys
import tempfile
import threading
import unittest

try:
    import numpy as np
except ImportError:
    print("skipped: NumPy is not installed for " + sys.executable + " (Debian: python3-numpy)")
    sys.exit(77)

import marvane

CLI = os.environ["MARVANE_CLI"]


def write_ppm(path, picture):
    """A binary PPM of an H x W x 3 array of uint8 or uint16 (big-endian, as PPM stores it)."""
    largest = 255 if picture.dtype == np.uint8 else 65535
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (picture.shape[1], picture.shape[0], largest))
        f.write(picture.astype(">u2" if largest == 65535 else np.uint8).tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, start = [], 0
    while len(fields) < 4:
        while data[start:start + 1].isspace():
            start += 1
        end = start
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[start:end])
        start = end
    width, height, largest = int(fields[1]), int(fields[2]), int(fields[3])
    samples = np.frombuffer(data[start + 1:], dtype=">u2" if largest > 255 else np.uint8)
    return samples.reshape(height, width, 3).astype(np.uint16 if largest > 255 else np.uint8)


def night_scene(height, width, dtype):
    """Dark gradients with a few bright lights, so that boosting and the aperture show."""
    y, x = np.mgrid[0:height, 0:width]
    picture = np.stack([(x * 3 + y) % 90, (y * 2) % 70 + 10, (x + y * 5) % 60], axis=-1).astype(np.float64) / 255
    for cy, cx in ((10, 12), (30, 50), (40, 20)):
        picture[cy - 1:cy + 2, cx - 1:cx + 2] = 1.0
    if dtype == np.uint8:
        return np.round(picture * 255).astype(np.uint8)
    return np.round(picture * 65535).astype(np.uint16)


class AgainstTheCli(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def cli(self, picture, options, maps=()):
        source = os.path.join(self.folder.name, "in.ppm")
        result = os.path.join(self.folder.name, "out.ppm")
        write_ppm(source, picture)
        for option, grey in maps:
            path = os.path.join(self.folder.name, option.strip("-") + ".ppm")
            write_ppm(path, np.repeat(grey[:, :, None], 3, axis=2))
            options = options + [option, path]
        bits = ["--bits", "16"] if picture.dtype == np.uint16 else []
        subprocess.run([CLI, source, "-o", result, "--fft-size", "full"] + bits + options, check=True)
        return read_ppm(result)

    def test_same_pixels_as_the_cli(self):
        depth = np.tile(np.linspace(0, 255, 64).astype(np.uint8), (48, 1))
        cases = [
            ("8 bits", np.uint8, dict(radius=4, blades=6, blade_curvature=0.3), [], {}),
            ("a preset over the defaults", np.uint8, dict(preset="Night Lights", radius=3), [], {}),
            ("16 bits in linear light", np.uint16, dict(radius=5.5, linear=True, threshold=200, boost=3), [], {}),
            ("a depth map", np.uint8, dict(radius=6, focus=0.7), [("--depth", depth)], {"depth": depth}),
            ("a mask", np.uint8, dict(radius=5), [("--mask", depth)], {"mask": depth}),
            ("a mask by its file", np.uint8, dict(radius=5), [("--mask", depth)], {"mask": os.path.join(self.folder.name, "mask.ppm")}),
        ]
        for name, dtype, settings, maps, arrays in cases:
            with self.subTest(name):
                picture = night_scene(48, 64, dtype)
                options = []
                for key, value in settings.items():
                    if key == "preset":
                        options += ["--preset", value]
                    elif value is True:
                        options.append("--" + key.replace("_", "-"))
                    else:
                        options += ["--" + key.replace("_", "-"), str(value)]
                want = self.cli(picture, options, maps)
                got = marvane.bokeh(picture, **settings, **arrays)
                self.assertEqual(got.dtype, picture.dtype)
                np.testing.assert_array_equal(got, want)

    def test_float_and_alpha_keep_their_form(self):
        picture = night_scene(48, 64, np.uint16)
        want = self.cli(picture, ["--radius", "4"])
        rgba = np.concatenate([picture.astype(np.float32) / 65535, np.ones((48, 64, 1), np.float32)], axis=2)
        got = marvane.bokeh(rgba, radius=4)
        self.assertEqual((got.dtype, got.shape), (np.float32, (48, 64, 4)))
        np.testing.assert_allclose(got[:, :, :3], want.astype(np.float32) / 65535, atol=1.5 / 65535)
        np.testing.assert_allclose(got[:, :, 3], 1.0)


class Refusals(unittest.TestCase):
    def test_messages_are_the_cli_s(self):
        picture = night_scene(16, 16, np.uint8)
        folder = tempfile.TemporaryDirectory()
        source = os.path.join(folder.name, "in.ppm")
        write_ppm(source, picture)
        for settings, option in [({"radius": "abc"}, ["--radius", "abc"]),
                                 ({"swirl": True, "swirl_a": 2, "swirl_b": 2}, ["--swirl", "--swirl-a", "2", "--swirl-b", "2"]),
                                 ({"focus": 2, "depth_of_field": 0.1, "focus_band": (2, 8)},
                                  ["--focus", "2", "--focus-band", "2,8"])]:
            with self.subTest(str(settings)):
                run = subprocess.run([CLI, source, "-o", os.path.join(folder.name, "out.ppm"), "--fft-size", "full"]
                                     + option, capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                with self.assertRaises(marvane.Error) as refused:
                    marvane.bokeh(picture, **settings)
                # The command line says the same words, after the option where one value is refused.
                self.assertTrue(run.stderr.startswith("marvane-cli: "), run.stderr)
                self.assertTrue(run.stderr.endswith(str(refused.exception) + "\n"), run.stderr)
        folder.cleanup()

    def test_what_the_module_refuses(self):
        picture = night_scene(16, 16, np.uint8)
        cases = [
            (lambda: marvane.bokeh(picture, fft_size=512), marvane.Error, 'no setting "fft_size"'),
            (lambda: marvane.bokeh(picture, radiuss=3), marvane.Error, 'no setting "radiuss"'),
            (lambda: marvane.bokeh(picture, preset="Fisheye"), marvane.Error, 'no preset "Fisheye"'),
            (lambda: marvane.bokeh(picture.astype(np.float64)), TypeError, "float64"),
            (lambda: marvane.bokeh(picture[:, :, :2]), ValueError, "H x W x 3"),
            (lambda: marvane.bokeh(picture, depth=picture), ValueError, "depth must be"),
            (lambda: marvane.bokeh(picture, mask=np.zeros((16, 40), np.uint8)), marvane.Error, "shapes differ"),
        ]
        for call, kind, words in cases:
            with self.subTest(words):
                with self.assertRaisesRegex(kind, words):
                    call()

    def test_presets_and_version_are_the_program_s(self):
        listed = subprocess.run([CLI, "--presets"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(marvane.presets(), listed.splitlines())
        version = subprocess.run([CLI, "--version"], capture_output=True, text=True, check=True).stdout
        self.assertEqual("marvane-cli " + marvane.__version__ + "\n", version)
        lit = marvane.bokeh(night_scene(32, 32, np.uint8), preset="night lights")
        self.assertFalse(np.array_equal(lit, marvane.bokeh(night_scene(32, 32, np.uint8), radius=16)))


class OtherThreads(unittest.TestCase):
    def test_calls_from_threads_give_the_same_result(self):
        picture = night_scene(48, 64, np.uint8)
        want = marvane.bokeh(picture, radius=5)
        results = [None] * 3

        def blur(i):
            results[i] = marvane.bokeh(picture, radius=5)

        threads = [threading.Thread(target=blur, args=(i,)) for i in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for got in results:
            np.testing.assert_array_equal(got, want)


if __name__ == "__main__":
    unittest.main()
