#!/usr/bin/env python3
"""Makes the language detector's n-gram profile from Debian's word lists.

Each language's samples are words from one Debian package: the w* word lists
(/usr/share/dict), the hunspell-* and myspell-* dictionaries (/usr/share/
hunspell; affix flags are cut off, the stems stand as words), the SKK
dictionary for Japanese (skkdic: readings and written forms) and, for the two
Chinese codes, the ideographs of Debian's Unihan data in common use in
mainland China (GB 2312) or Taiwan (Big Five levels 1 and 2). Languages with
no such package (cy fa fi kn mk mr pa so sq ta ur) get no n-grams.

A language keeps at most MAX_WORDS words, taken evenly through its sorted
list; every eighth comes once more with a capital first letter, and short
words are repeated (SHORT_WORD_WEIGHT / length times), since running text
uses them far more than a list, which holds each once. The project's profile tool (lang_profile_tool.cc, built here against
the detector's sources) normalises and counts them, and writes
kivo_engine/src/models/lang_detect/data/ngram_profile.bin.

Packages (regeneration only): unicode-data skkdic wamerican wngerman wfrench
witalian wspanish wportuguese wdutch wdanish wswedish wnorwegian wpolish
wbulgarian wcatalan wukrainian hunspell-af hunspell-ar hunspell-bn
hunspell-cs hunspell-el hunspell-gu hunspell-he hunspell-hi hunspell-hr
hunspell-hu hunspell-id hunspell-ko hunspell-lt hunspell-lv hunspell-ml
hunspell-ne hunspell-ro hunspell-ru hunspell-sk hunspell-sl hunspell-sw
hunspell-te hunspell-th hunspell-tr hunspell-vi myspell-et myspell-tl
"""
import bz2
import os
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SRC = os.path.join(ROOT, "kivo_engine", "src", "models", "lang_detect")
OUT = os.path.join(SRC, "data", "ngram_profile.bin")
DICT = "/usr/share/dict"
HUNSPELL = "/usr/share/hunspell"
UNIHAN = "/usr/share/unicode"
MAX_WORDS = int(os.environ.get("MAX_WORDS", "40000"))
MAX_PER_LENGTH = int(os.environ.get("MAX_PER_LENGTH", "1000"))
MIN_COUNT = 3
SHORT_WORD_WEIGHT = float(os.environ.get("SHORT_WORD_WEIGHT", "8"))

WORD_LISTS = {
    "bg": "bulgarian", "ca": "catalan", "da": "danish", "de": "ngerman",
    "en": "american-english", "es": "spanish", "fr": "french", "it": "italian",
    "nl": "dutch", "no": "bokmaal", "pl": "polish", "pt": "portuguese",
    "sv": "swedish", "uk": "ukrainian",
}
DICTIONARIES = {
    "af": "af_ZA", "ar": "ar", "bn": "bn_BD", "cs": "cs_CZ", "el": "el_GR",
    "et": "et_EE", "gu": "gu_IN", "he": "he_IL", "hi": "hi_IN", "hr": "hr_HR",
    "hu": "hu_HU", "id": "id_ID", "ko": "ko", "lt": "lt_LT", "lv": "lv_LV",
    "ml": "ml_IN", "ne": "ne_NP", "ro": "ro_RO", "ru": "ru_RU", "sk": "sk_SK",
    "sl": "sl_SI", "sw": "sw_TZ", "te": "te_IN", "th": "th_TH", "tl": "tl",
    "tr": "tr_TR", "vi": "vi_VN",
}


def decode(raw, encodings):
    for enc in encodings:
        try:
            return raw.decode(enc)
        except UnicodeDecodeError:
            pass
    return None


def word_list(name):
    with open(os.path.join(DICT, name), "rb") as f:
        text = decode(f.read(), ["utf-8", "iso8859-1"])
    return [w.strip() for w in text.splitlines() if w.strip()]


def dictionary(name):
    encoding = "utf-8"
    with open(os.path.join(HUNSPELL, name + ".aff"), "rb") as f:
        for line in f:
            if line.startswith(b"SET "):
                encoding = line.split()[1].decode("ascii").lower()
                break
    with open(os.path.join(HUNSPELL, name + ".dic"), "rb") as f:
        lines = f.read().decode(encoding, errors="replace").splitlines()[1:]
    words = []
    for line in lines:
        word = line.split("/")[0].split("\t")[0].split(" ")[0].strip()
        if word and "\ufffd" not in word:
            words.append(word)
    return words


def skk():
    words = []
    with open("/usr/share/skk/SKK-JISYO.L", "rb") as f:
        for raw in f:
            line = raw.decode("euc_jp", errors="replace")
            if line.startswith(";") or "\ufffd" in line:
                continue
            reading, _, rest = line.partition(" /")
            if reading and not reading[-1].isascii():
                words.append(reading)
            # Written forms only with kana: ideographs alone say nothing
            # Chinese would not say as well.
            for written in rest.strip().strip("/").split("/"):
                written = written.split(";")[0]
                if written and not written.startswith("(") and any(
                        0x3040 <= ord(ch) <= 0x30FF for ch in written):
                    words.append(written)
    return words


def unihan_characters(source_prefixes):
    field, prefixes = source_prefixes
    chars = []
    with bz2.open(os.path.join(UNIHAN, "Unihan_IRGSources.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == field and parts[2].startswith(prefixes):
                chars.append(chr(int(parts[0][2:], 16)))
    return chars


def evenly(words):
    words = sorted(set(words))
    if len(words) > MAX_WORDS:
        step = len(words) / MAX_WORDS
        words = [words[int(i * step)] for i in range(MAX_WORDS)]
    # Most lists hold lower-case words only, while text starts its sentences
    # (and names) with a capital: every eighth word comes once more with its
    # first letter upper-cased.
    extra = [w[0].upper() + w[1:] for w in words[::8] if w[0].upper() != w[0]]
    return words + extra


def samples():
    result = {}
    for code, name in WORD_LISTS.items():
        result[code] = word_list(name)
    for code, name in DICTIONARIES.items():
        result[code] = dictionary(name)
    result["ja"] = skk()
    result["zh-cn"] = unihan_characters(("kIRG_GSource", ("G0-",)))
    result["zh-tw"] = unihan_characters(("kIRG_TSource", ("T1-", "T2-")))
    # Text arrives composed (NFC); the Korean dictionary, for one, holds
    # conjoining jamo.
    return {code: evenly(unicodedata.normalize("NFC", w) for w in words) for code, words in result.items()}


def main():
    cxx = os.environ.get("CXX", "c++")
    with tempfile.TemporaryDirectory() as tmp:
        tool = os.path.join(tmp, "lang_profile_tool")
        sources = [os.path.join(HERE, "lang_profile_tool.cc")] + [
            os.path.join(SRC, f) for f in ("lang_detector.cc", "text_normaliser.cc", "profile_builder.cc",
                                           "unicode_tables.cc", "cjk_class_table.cc")]
        # The detector logs through the engine's log line.
        sources.append(os.path.join(ROOT, "kivo_engine", "src", "common", "log_message.cc"))
        subprocess.run([cxx, "-std=c++17", "-O2", "-Wall", "-Wextra", "-ffp-contract=off", "-I", ROOT, "-o", tool] + sources,
                       check=True)
        args = [tool, OUT, str(MAX_PER_LENGTH), str(MIN_COUNT)]
        for code, words in sorted(samples().items()):
            path = os.path.join(tmp, code + ".txt")
            with open(path, "w", encoding="utf-8") as f:
                for w in words:
                    # Text uses short words far more often than long ones
                    # (a list holds each once): short words count more.
                    f.write((w + "\n") * max(1, round(SHORT_WORD_WEIGHT / len(w))))
            args.append(f"{code}={path}")
        os.makedirs(os.path.dirname(OUT), exist_ok=True)
        subprocess.run(args, check=True)


if __name__ == "__main__":
    sys.exit(main())
