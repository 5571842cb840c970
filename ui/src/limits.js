// The limits of the native messages, each written once: the acceptance rules (protocol.js and the
// views' own checks in dish/records.js and scope/check.js) and the modules that draw or store what
// arrives read them from here. The keys of "fx" are protocol.js's PARAM_IDS.

//==============================================================================
/** "cells": numbers per cell record, and most cells the dish holds. */
export const CELL_STRIDE = 13;
export const MAX_CELLS = 24;

/** "voices": [id, level] pairs, at most one per cell. */
export const VOICE_PAIR = 2;

/** "scope": points of the wave and number of bars. */
export const WAVE_LENGTH = 512;
export const BAR_COUNT = 32;

/** "light": largest magnitude of either coordinate. */
export const LIGHT_RANGE = 100;

/** "pipette": most keys in each list, and most characters (code points) in one key. */
export const MAX_SPECIES_KEYS = 128;
export const MAX_KEY_LENGTH = 128;

/** "presets": the slots, each with at most MAX_CELLS cells. */
export const PRESET_SLOTS = 12;

/** "storageError" and "presetFile": most characters (code points) of the notice text. */
export const MAX_NOTICE_LENGTH = 1024;
