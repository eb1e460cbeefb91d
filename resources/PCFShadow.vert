// The floor with the model's shadow: lighting as in directionalperpixel, and
// the shadow-map coordinates of the vertex through texture matrix 7 (the
// light's projection and view with the bias to 0..1).
#version 120

varying vec3 v_normal;
varying vec3 v_position;
varying vec4 v_color;
varying vec4 v_shadowCoord;

void main() {
    v_normal = gl_NormalMatrix * gl_Normal;
    vec4 position = gl_ModelViewMatrix * gl_Vertex;
    v_position = position.xyz / position.w;
    v_color = gl_Color;
    v_shadowCoord = gl_TextureMatrix[7] * gl_Vertex;
    gl_Position = ftransform();
}
