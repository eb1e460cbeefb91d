// Per-pixel lighting of the opaque scene from the fixed-function state: light
// 0, the front-and-back material, the current colour and the vertex normal.
#version 120

varying vec3 v_normal;    // eye space
varying vec3 v_position;  // eye space
varying vec4 v_color;

void main() {
    v_normal = gl_NormalMatrix * gl_Normal;
    vec4 position = gl_ModelViewMatrix * gl_Vertex;
    v_position = position.xyz / position.w;
    v_color = gl_Color;
    gl_Position = ftransform();
}
