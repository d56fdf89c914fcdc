// Neuron on the build machine's core: the kit's own boot over the simulated RAM, then main.

#include "kit/boot/arch.h"
#include "neural/image/neuron.h"

extern "C" void neuron_native_entry() {
    PLX_native_start(neuron_image::kRamBase, neuron_image::kRamSize);
}
