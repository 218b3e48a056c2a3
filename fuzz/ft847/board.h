// Board of the FT-847 codec fuzz target. The driver's header names the radio port's type; the
// codec functions touch no hardware, so the type stays incomplete here.
#pragma once

class HardwareSerial;
