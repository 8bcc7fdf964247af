// The terminal's GPU functions. Each function is compiled on its own: the
// renderer prefixes the version and VERTEX_STAGE or FRAGMENT_STAGE and calls
// the function from main(). Positions are drawable pixels, origin at the
// bottom-left, y up; the per-cell functions read their records from a buffer
// texture, six vertices per record.

#ifdef VERTEX_STAGE
uniform vec2 viewport;
uniform samplerBuffer records;

layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inTexCoord;
layout(location = 2) in vec4 inColor;

out vec2 texCoord;
out vec4 color;

vec4 clipPosition(vec2 p) { return vec4(p / viewport * 2.0 - 1.0, 0.0, 1.0); }

// Two triangles over the unit square; texture v grows with y, as the atlas
// keeps a glyph's bottom row in its region's first row.
vec2 corner(int i) {
    const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                                    vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
    return corners[i];
}

void terminal_text_vertex() {
    gl_Position = clipPosition(inPosition);
    texCoord = inTexCoord;
    color = inColor;
}

void terminal_color_vertex() {
    gl_Position = clipPosition(inPosition);
    texCoord = vec2(0.0);
    color = inColor;
}

// TextCell: position, size | texOrigin, texSize | color.
void terminal_cell_text_vertex() {
    int record = gl_VertexID / 6;
    vec4 geometry = texelFetch(records, record * 3);
    vec4 tex = texelFetch(records, record * 3 + 1);
    vec2 k = corner(gl_VertexID % 6);
    gl_Position = clipPosition(geometry.xy + geometry.zw * k);
    texCoord = tex.xy + tex.zw * k;
    color = texelFetch(records, record * 3 + 2);
}

// ColorCell: position, size | color.
void terminal_cell_color_vertex() {
    int record = gl_VertexID / 6;
    vec4 geometry = texelFetch(records, record * 2);
    gl_Position = clipPosition(geometry.xy + geometry.zw * corner(gl_VertexID % 6));
    texCoord = vec2(0.0);
    color = texelFetch(records, record * 2 + 1);
}
#endif

#ifdef FRAGMENT_STAGE
uniform sampler2D glyphs;

in vec2 texCoord;
in vec4 color;

out vec4 fragColor;

// Colour glyphs and images hold premultiplied colour; the vertex alpha fades them.
void terminal_text_fragment() { fragColor = texture(glyphs, texCoord) * color.a; }

// Coverage in the red channel, tinted with the cell's colour, premultiplied.
void terminal_text_fragment_gray() {
    float coverage = texture(glyphs, texCoord).r * color.a;
    fragColor = vec4(color.rgb * coverage, coverage);
}

void terminal_color_fragment() { fragColor = color; }
#endif
