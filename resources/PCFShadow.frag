// Percentage-closer filtering: 16 comparisons in a 4 x 4 texel pattern around
// the fragment's shadow-map position ("ShadowMap" compares depth, less or equal).
#version 120

uniform sampler2DShadow ShadowMap;
uniform float xPixelOffset;
uniform float yPixelOffset;

varying vec3 v_normal;
varying vec3 v_position;
varying vec4 v_color;
varying vec4 v_shadowCoord;

const float DEPTH_BIAS = 0.0005;

float lookup(vec2 offset) {
    vec4 coord = v_shadowCoord + vec4(offset.x * xPixelOffset * v_shadowCoord.w,
                                      offset.y * yPixelOffset * v_shadowCoord.w, -DEPTH_BIAS * v_shadowCoord.w, 0.0);
    return shadow2DProj(ShadowMap, coord).r;
}

void main() {
    float lit = 1.0;
    if (v_shadowCoord.w > 0.0) {
        lit = 0.0;
        for (float y = -1.5; y <= 1.5; y += 1.0)
            for (float x = -1.5; x <= 1.5; x += 1.0) lit += lookup(vec2(x, y));
        lit /= 16.0;
    }

    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec4 lightPosition = gl_LightSource[0].position;
    vec3 l = lightPosition.w == 0.0 ? normalize(lightPosition.xyz)
                                    : normalize(lightPosition.xyz - v_position);
    float diffuseTerm = max(dot(n, l), 0.0);
    vec3 ambient = gl_FrontMaterial.ambient.rgb * gl_LightSource[0].ambient.rgb;
    vec3 diffuse = gl_FrontMaterial.diffuse.rgb * gl_LightSource[0].diffuse.rgb * diffuseTerm;
    // The shadow darkens the light, never below half of it.
    gl_FragColor = vec4(v_color.rgb * (ambient + diffuse) * (0.5 + 0.5 * lit), 1.0);
}
