#pragma once

// The service table of the image and the objects behind its rows.

// Builds the services and fills the table's object pointers.
void VGL_construct_services();
// Builds the interrupt and SPMI endpoints of the links.
void VGL_construct_links();
