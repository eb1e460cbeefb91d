// Blinn-Phong with light 0 (point or directional) and the material; the
// current colour tints ambient and diffuse (the weight colouring is per
// vertex). Writes alpha 1: the opaque view stays opaque under the blending
// that the crystal pass leaves enabled.
#version 120

varying vec3 v_normal;
varying vec3 v_position;
varying vec4 v_color;

void main() {
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec4 lightPosition = gl_LightSource[0].position;
    vec3 l = lightPosition.w == 0.0 ? normalize(lightPosition.xyz)
                                    : normalize(lightPosition.xyz - v_position);
    vec3 e = normalize(-v_position);
    vec3 h = normalize(l + e);

    float diffuseTerm = max(dot(n, l), 0.0);
    float specularTerm = diffuseTerm > 0.0 ? pow(max(dot(n, h), 0.0), gl_FrontMaterial.shininess) : 0.0;

    vec3 ambient = gl_FrontMaterial.ambient.rgb * gl_LightSource[0].ambient.rgb;
    vec3 diffuse = gl_FrontMaterial.diffuse.rgb * gl_LightSource[0].diffuse.rgb * diffuseTerm;
    vec3 specular = gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb * specularTerm;
    gl_FragColor = vec4(v_color.rgb * (ambient + diffuse) + specular, 1.0);
}
