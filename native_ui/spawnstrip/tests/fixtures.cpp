// A complete settings file as the strips write it, kept out of the moc-parsed test source.
#include <QString>

using namespace Qt::StringLiterals;

// Covers the cases a round trip could lose. The window x of -1200 is left of the origin, and
// grude_1 is mid-countdown, its two times 2700 s apart like its duration. grude_2 is still
// measuring, so it has a start time but no duration, and dispek_1 is measured without a kill. The
// fractions .25 and .5 are exact in binary, so no digits change on rewriting. In the raw literal
// the backslashes of grude_4's name reach the parser as JSON escapes. The order of keys, the
// indentation and the lack of a final newline are part of the text.
QString round_trip_settings_text() {
    return uR"({
  "windows": {
    "grude": {
      "x": 300,
      "y": 40,
      "is_locked": true
    },
    "dispek": {
      "x": -1200,
      "y": 115,
      "is_locked": false
    }
  },
  "general": {
    "sound_enabled": false,
    "opacity": 0.6
  },
  "slots": {
    "grude_1": {
      "name": "sol",
      "duration_sec": 2700,
      "is_measured": true,
      "kill_time": 1699999000.25,
      "next_spawn_time": 1700001700.25,
      "is_measuring": false,
      "measure_start_time": null
    },
    "grude_2": {
      "name": "bif monu",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": true,
      "measure_start_time": 1699999990.5
    },
    "grude_3": {
      "name": "bif gate",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "grude_4": {
      "name": "sağ çıkış \"üst\"",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_1": {
      "name": "KARUS GİRİŞ",
      "duration_sec": 59999,
      "is_measured": true,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_2": {
      "name": "MONU ÇİT",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_3": {
      "name": "SOL",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_4": {
      "name": "FELO",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_5": {
      "name": "ORTAA",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    },
    "dispek_6": {
      "name": "UZUN ALTI",
      "duration_sec": 0,
      "is_measured": false,
      "kill_time": null,
      "next_spawn_time": null,
      "is_measuring": false,
      "measure_start_time": null
    }
  }
})"_s;
}
