#pragma once

// The compiled resource bundle (resources/resources.qrc: the pictures under ":/images/").
// The bundle is linked into the static widget library, where nothing references it, so its
// registration would be dropped by the linker: the program, and every test binary that
// needs the pictures, calls InitWidgetResources() once after creating the application
// object and before the first widget loads a picture. Calling it again does no harm.
void InitWidgetResources();
