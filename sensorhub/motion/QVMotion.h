#pragma once

// The motion library's static construction: its services and modules, built in the image's
// order, each module linked into the module list. The image puts the services into their rows.

class SNXService;

struct QVMotionServices {
    SNXService* devmotion6 = nullptr;
    SNXService* qva = nullptr;
    SNXService* gesture = nullptr;
    SNXService* orientation = nullptr;
    SNXService* devmotion = nullptr;
    SNXService* devmotion10 = nullptr;
};

QVMotionServices QV_construct_motion();
