#!/usr/bin/env bash
# Prints the EGL and OpenGL ES lines of the export list from the system's Khronos headers:
# EGL 1.4 (egl.h without its 1.5 block), the union of OpenGL ES 1.1 and 2.0, the functions
# OpenGL ES 3.0 adds, and the three palette-matrix names that are always unavailable.
# Run by hand when the list is refreshed; the build reads the committed list, not the headers.
#
# Columns: name, result size in bytes, flags, target symbol.
#   result size: GLboolean 1, void 0, pointers and handles 8 (64-bit), everything else 4;
#   fast: at most four argument words, counted as 32-bit words (64-bit integers take two),
#         and never eglSwapBuffers; lockfree: every entry but eglSwapBuffers; gl: all of them.
#   target: EGL 1.4 -> tovEgl<rest>, ES 1.1 and 2.0 -> tovGl<rest> (the loader's emulation and
#           forwarders), ES 3.0 -> the system function itself, the palette names -> tovGLUnavailable.
set -euo pipefail
inc=${1:-/usr/include}

# proto FILE [FIRST-LINE LAST-LINE]: "name|return type|parameters" for each prototype.
proto() {
    local file=$1 first=${2:-1} last=${3:-999999}
    awk -v first="$first" -v last="$last" '
        NR >= first && NR <= last && /APIENTRY (egl|gl)[A-Za-z0-9_]+ *\(/ {
            line = $0
            sub(/^(EGLAPI|GL_API|GL_APICALL) +/, "", line)
            split(line, parts, /(EGLAPIENTRY|GL_APIENTRY) */)
            ret = parts[1]; rest = parts[2]
            name = rest; sub(/ *\(.*/, "", name)
            params = rest; sub(/^[^(]*\(/, "", params); sub(/\);.*$/, "", params)
            gsub(/ +$/, "", ret)
            print name "|" ret "|" params
        }' "$file"
}

line_of() { grep -n "$2" "$1" | head -1 | cut -d: -f1; }

egl15=$(line_of "$inc/EGL/egl.h" '^#ifndef EGL_VERSION_1_5')
es30=$(line_of "$inc/GLES3/gl3.h" '^#ifndef GL_ES_VERSION_3_0')

{
    proto "$inc/EGL/egl.h" 1 "$egl15" | sed 's/^/egl14|/'
    proto "$inc/GLES/gl.h" | sed 's/^/es2|/'
    proto "$inc/GLES2/gl2.h" | sed 's/^/es2|/'
    proto "$inc/GLES3/gl3.h" "$es30" | sed 's/^/es3|/'
    grep -h -E 'APIENTRY (glCurrentPaletteMatrixOES|glMatrixIndexPointerOES|glWeightPointerOES) ' \
        "$inc/GLES/glext.h" | sed -E 's/^GL_API +//' |
        awk '{ split($0, p, / *GL_APIENTRY */); n = p[2]; sub(/ *\(.*/, "", n);
               pr = p[2]; sub(/^[^(]*\(/, "", pr); sub(/\);.*$/, "", pr);
               print "oes|" n "|" p[1] "|" pr }'
} | awk -F'|' '
    # The first kind seen wins: an ES 1.1 and 2.0 name is not repeated by ES 3.0.
    seen[$2]++ { next }
    {
        kind = $1; name = $2; ret = $3; params = $4
        if (ret == "void") size = 0
        else if (ret == "GLboolean") size = 1
        else if (ret ~ /\*/ || ret ~ /^(GLsync|EGLDisplay|EGLSurface|EGLContext|__eglMustCastToProperFunctionPointerType)$/) size = 8
        else size = 4

        words = 0
        if (params != "void" && params != "") {
            n = split(params, p, ",")
            for (i = 1; i <= n; i++) words += (p[i] ~ /(GLint64|GLuint64|EGLTime)[ *]/ && p[i] !~ /\*/) ? 2 : 1
        }
        flags = "gl"
        if (words <= 4 && name != "eglSwapBuffers") flags = flags ",fast"
        if (name != "eglSwapBuffers") flags = flags ",lockfree"

        rest = name; sub(/^(egl|gl)/, "", rest)
        if (kind == "egl14") target = "tovEgl" rest
        else if (kind == "es2") target = "tovGl" rest
        else if (kind == "es3") target = name
        else target = "tovGLUnavailable"
        printf "%-40s %d %-16s %s\n", name, size, flags, target
    }' | LC_ALL=C sort
