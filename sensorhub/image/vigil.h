#pragma once

// Vigil's image: the kit's configuration of this firmware, its static objects and its main.

extern "C" {
// The build machine's entry: what the kit's boot code does before main, then main.
void vigil_native_entry();
int vigil_main(int);
}

// The objects that the image builds before the platform comes up.
void VGL_construct_statics();
// The devices, the start-up thread and the kit's endpoints, once memory is set up.
void vigil_bring_up();
// The main of the image on its target: the memory, the bring-up, then Vigil.
int vigil_target_main(int argument);
