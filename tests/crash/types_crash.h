// The changes of the product types crash test. Change k is fully determined
// by k and the file it edits: by k % 5 a model store (into the active type),
// a switch, a new type, a rename or a delete, each one edit of the whole
// file as the program makes it. The harness replays them in memory to know
// the two states a kill may leave. Portable: no windows.h.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "model/model_store.h"
#include "product/product_types.h"

inline std::string typesCrashStart() {
    return "; ソルベナの設定\r\n"
           "[VideoCap]\r\nLeft=7\r\nTop=9\r\n"
           "ACapWidth=320\r\nACapHeight=240\r\nALeft=10\r\nATop=20\r\nAWidth=30\r\nAHeight=40\r\n"
           "AData129=113\r\nAJudge=5\r\nABuzzer=1\r\n"
           "[ProductTypes]\r\nActive=1\r\n"
           "Type1=113,5,1,10,20,30,40,320,240,赤キャップ\r\n"
           "Type2=353,9,3,100,110,50,60,640,480,青キャップ\r\n"
           "[Record]\r\nEnabled=0\r\n";
}

inline std::string typesCrashChange(const std::string& bytes, long long k) {
    std::mt19937 random(static_cast<std::uint32_t>(k * 2654435761u + 17u));
    const int slot = int((k / 5) % 40);
    switch (k % 5) {
    case 0: {
        ModelRecord m;
        m.modelHue = int(k % 360);
        m.tolerance = int(k % 50);
        m.buzzerMode = int(k % 3) + 1;
        m.region = InspectionRegion{int(k % 100), int(k % 80), 20 + int(k % 30), 10 + int(k % 20)};
        m.storedCaptureWidth = 320;
        m.storedCaptureHeight = 240;
        return withModelStored(bytes, modelKeyEntries(m, random), m);
    }
    case 1: {
        const TypeLibrary library = parseTypeLibrary(bytes);
        const ProductType* t = findType(library, (k / 5) % 2 == 0 ? 1 : 2);
        return t != nullptr ? withTypeSwitched(bytes, *t, random) : bytes;
    }
    case 2: {
        ProductType t;
        t.number = 10 + slot;
        t.name = "品種" + std::to_string(k);
        t.model = modelRecordIn(bytes);
        return withTypeAdded(bytes, t);
    }
    case 3: return withTypeRenamed(bytes, 10 + slot, "名前 " + std::to_string(k));
    default: return withTypeDeleted(bytes, 10 + (slot + 20) % 40);
    }
}
