#pragma once

// The audio graph of this board: every node, chain, list, buffer and packer is a static object,
// built once by VGL_construct_audio before the framework starts; the controller's init puts them
// into its lists, wires the microphone path and brings up the shared audio blocks.

class TovraVGLAudioController;

// Builds the audio objects and the controller ("vgl-audio") that owns them.
TovraVGLAudioController& VGL_construct_audio();
