#pragma once
// The whole graphics library in one include.
#include "GLHelpers/GLHelpers.h"
#include "GPUHelpers/GPUHelpers.h"
#include "GPUTex/GPUTex_CompilePolicy_GL.h"
#include "Math/Tuple.h"
#include "Memory/Array.h"
#include "Memory/ArrayTools.h"
#include "Memory/Pointer.h"
#include "System/Errors.h"
#include "System/System.h"
#include "glyM/NvBindless.h"
